// Connects the published MCP client to corvenzo-mcp over standard input and output, as an assistant
// application would, and checks what such a client relies on.
// Usage: node client.mjs <corvenzo-mcp> <archive path> [read-tools]
// With "read-tools" the archive grants access and holds mail: every read tool is called and its answer read.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, archive, mode] = process.argv.slice(2);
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

if (mode === "read-tools") {
  // Each answer is the SDK's tool result: one text item holding a JSON array (or a sentence for the style).
  const text = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, "text");
    return result.content[0].text;
  };
  const list = async (name, args = {}) => {
    const value = JSON.parse(await text(name, args));
    assert.ok(Array.isArray(value), name);
    return value;
  };
  const accounts = await list("list_accounts");
  assert.deepEqual(accounts.map((a) => a.id), ["a1", "a2", "a3"]);
  const inbox = await list("list_messages");
  assert.ok(inbox.length > 0);
  assert.ok((await list("list_messages", { label: "Lavoro", folder: "sent" })).every((m) => m.folder === "sent"));
  assert.deepEqual((await list("search_messages", { query: "preventivo" })).map((m) => m.id), ["m3", "m1", "m5"]);
  const thread = await list("read_message", { message_id: "m1", include_thread: true });
  assert.deepEqual(thread.map((m) => m.id), ["m1", "m3"]);
  assert.equal(typeof thread[0].body, "string");
  await list("awaiting_reply", { days: 30 });
  const tasks = await list("list_tasks");
  assert.ok(tasks.every((t) => Number.isInteger(t.score) && typeof t.tier === "string"));
  await list("messages_to_triage", { days: 30, limit: 30 });
  assert.deepEqual((await list("list_labels")).map((l) => l.name), ["Lavoro", "Promo", "Viaggi"]);
  await list("messages_to_label", { days: 90, limit: 50 });
  assert.match(await text("get_writing_style", { recipient: "marco@cliente.it" }), /^Typical length: about 84 words/);

  const refused = await client.callTool({ name: "list_messages", arguments: { account_id: "zzz" } });
  assert.equal(refused.isError, true);
  assert.deepEqual(refused.content, [{ type: "text", text: "Errore: Account non disponibile per gli agenti" }]);
} else {
  const refused = await client.callTool({ name: "list_accounts", arguments: {} });
  assert.equal(refused.isError, true);
  assert.deepEqual(refused.content, [{
    type: "text",
    text: "Errore: L'accesso degli agenti è disattivato o scaduto. Attivalo in Corvenzo › Agenti.",
  }]);
}

await client.close();
console.log("ok");
