// Connects the published MCP client to corvenzo-mcp over standard input and output, as an assistant
// application would, and checks what such a client relies on.
// Usage: node client.mjs <corvenzo-mcp> <archive path>
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, archive] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: server,
  args: [],
  // The transport passes on only a few variables of its own; the archive must be named explicitly.
  env: { CORVENZO_DB_PATH: archive },
  stderr: "inherit",
});
const client = new Client({ name: "Claude", version: "1.0.0" });
await client.connect(transport);

const info = client.getServerVersion();
assert.deepEqual(info, { name: "corvenzo", title: "Corvenzo", version: "1.0.1" });
assert.match(client.getInstructions(), /^Accesso alla posta locale tramite Corvenzo\./);

const { tools } = await client.listTools();
assert.equal(tools.length, 16);
assert.deepEqual(tools.map((t) => t.name), [
  "list_accounts", "list_messages", "search_messages", "read_message", "awaiting_reply", "get_writing_style",
  "create_draft", "list_tasks", "messages_to_triage", "create_task", "update_task", "list_labels",
  "messages_to_label", "create_label", "label_messages", "mark_triaged",
]);
assert.equal(tools.filter((t) => t.annotations.readOnlyHint === false).length, 6);

await client.ping();

const refused = await client.callTool({ name: "list_accounts", arguments: {} });
assert.equal(refused.isError, true);
assert.deepEqual(refused.content, [{
  type: "text",
  text: "Errore: L'accesso degli agenti è disattivato o scaduto. Attivalo in Corvenzo › Agenti.",
}]);

await client.close();
console.log("ok");
