// Connects the published MCP client to corvenzo-mcp and leaves a draft, a to-do and a label in the archive,
// as an assistant application would; the calling test then reads them back the way the desktop application
// does. Prints one JSON line with the ids the server reported.
// Usage: node client_write.mjs <corvenzo-mcp> <archive path>
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, archive] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: server,
  args: [],
  env: { CORVENZO_DB_PATH: archive, TZ: "UTC" },
  stderr: "inherit",
});
const client = new Client({ name: "Claude", version: "1.0.0" });
await client.connect(transport);

const sentence = async (name, args, pattern) => {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  const match = result.content[0].text.match(pattern);
  assert.ok(match, `${name}: ${result.content[0].text}`);
  return match;
};

const [, draft] = await sentence("create_draft", {
  account_id: "a1",
  to: "Marco Rossi <marco@cliente.it>",
  subject: "Re: Preventivo ufficio",
  body: "Grazie Marco, ti rispondo entro venerdì.",
  in_reply_to_message_id: "m1",
}, /^Bozza salvata in Corvenzo \(([0-9A-F-]{36})\)\. L'utente la rivede e decide se inviarla\.$/);
const [, task] = await sentence("create_task", {
  title: "Rispondere a Sara per le foto",
  labels: ["Personale"],
  priority: "high",
  due_date: "2030-06-14",
  message_id: "m8",
}, /^To-do creato \(([0-9A-F-]{36})\) · P[1-4] · [^,]+, punteggio \d+\.$/);
const [, label] = await sentence("create_label", { name: "Fornitori", description: "Ordini e fatture" },
  /^Etichetta «Fornitori» creata \(([0-9A-F-]{36})\)\.$/);
await sentence("label_messages", { message_ids: ["m6"], add: ["fornitori"] },
  /^1 email aggiornate\. Aggiunte: Fornitori\.$/);

// The same client sees its own writes through the read tools.
const tasks = JSON.parse((await client.callTool({ name: "list_tasks", arguments: {} })).content[0].text);
assert.ok(tasks.some((t) => t.id === task && t.created_by === "Claude"));

await client.close();
console.log(JSON.stringify({ draft, task, label }));
