// AI agents on this computer, as a person sets them up in Configurações →
// Agentes: allowing them with the usual port taken, a key for one space
// whose text shows once, a note an agent makes over MCP showing up under
// "O que os agentes fizeram", the key revoked and refused, and agents
// forbidden again; and the endpoint as an independent client of the
// protocol speaks it (the published client library, from tests/e2e's own
// package.json). Screenshots at 1280×820 and 880×560. Run by tests/e2e/run.
import net from "node:net";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

import { ARTIFACTS, PageUi, WORK, assert, assertEqual, openProgram, runTests, sleep, test, waitFor } from "./harness.mjs";

const SPACE = "Mesa de Quinta das Terras Altas de Vasconcelos";
const KEY_NAME = "Claude no computador de casa da Conceição";
const NOTE = "Resumo da sessão de quinta com os dragões de Albuquerque";

class AgentsUi extends PageUi {
  text() {
    return this.js(`done(document.body.innerText);`);
  }
  async waitText(words, ms = 30000) {
    await waitFor(async () => (await this.text()).includes(words), ms, `"${words}"`);
  }
  async shots(name) {
    for (const [w, h] of [[1280, 820], [880, 560]]) {
      // A window already at that size may hand back its last drawn frame; a new size draws afresh.
      await this.resize(w - 20, h - 20);
      await this.resize(w, h);
      await waitFor(() => this.js(`done(Math.abs(innerWidth - ${w}) < 40);`), 10000, "the window's new size");
      await sleep(400);
      const fits = await this.js(`const d = [...document.querySelectorAll('[role=dialog][aria-modal=true]')].at(-1) || document.body;
        const r = d.getBoundingClientRect(); done(r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1);`);
      assert(fits, `${name} fits at ${w}×${h}`);
      await this.wd.screenshot(path.join(ARTIFACTS, `agentes-${name}-${w}x${h}.png`));
    }
    await this.resize(1280, 820);
  }
  checkbox(label) {
    return this.xpath(`//label[span[normalize-space()='${label}']]//input`);
  }
  checked(label) {
    return this.js(`done(document.evaluate("//label[span[normalize-space()='${label}']]//input", document, null, 9, null).singleNodeValue?.checked ?? null);`);
  }
  disabled(label) {
    return this.js(`done([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})?.disabled ?? null);`);
  }
}

// Holds a loopback port so the agents server has to take another.
function holdPort(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once("error", () => resolve(null));
    srv.listen(port, "127.0.0.1", () => resolve(srv));
  });
}

async function mcp(port, token, method, params) {
  const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream", Authorization: `Bearer ${token}` },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }),
  });
  const text = await res.text();
  let body = null;
  try {
    body = JSON.parse(text);
  } catch {}
  return { status: res.status, body, text };
}

// A session of the published client over the endpoint, with that key.
async function sdkClient(port, token) {
  const client = new Client({ name: "norvo-e2e", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

async function main() {
  // The isolated profile's usual port; another run may hold it already, which serves as well.
  const held = await holdPort(47611);
  const program = await openProgram(path.join(WORK, "agentes"), "agentes");
  const ui = new AgentsUi(program.wd);
  await ui.resize(1280, 820);
  const spaceId = (await ui.command("db_create_workspace", { payload: { name: SPACE } })).id;
  // The page reads its spaces when it starts.
  await ui.js(`location.reload(); done(true);`).catch(() => {});
  await sleep(1000);
  await ui.button("Criar nova nota", 60000);
  await ui.js(`window.dispatchEvent(new CustomEvent("quorvelden:open_settings", { detail: { tab: "agents" } })); done(true);`);
  let port = null;
  let token = null;

  await test("with the usual port taken, allowing agents names the port used, here and in the HTTP block", async () => {
    await ui.waitText("Agentes de IA");
    assertEqual(await ui.checked("Permitir agentes neste computador"), false, "agents start forbidden");
    await ui.wd.click(await ui.checkbox("Permitir agentes neste computador"));
    await ui.waitText("Porta aberta só para este computador (127.0.0.1:");
    port = (await ui.command("agents_status")).port;
    assert(port && port !== 47611, `another port than the held one: ${port}`);
    await ui.waitText(`Porta aberta só para este computador (127.0.0.1:${port}). Funciona com o Norvo aberto.`);
    await ui.shots("permitidos");
  });

  await test("a key for one space shows its text once, with the connection settings", async () => {
    await ui.wd.click(await ui.button("Nova chave"));
    await ui.wd.type(await ui.xpath("//label[normalize-space(text())='Nome da chave']//input"), " ");
    assertEqual(await ui.disabled("Criar chave"), true, "a blank name cannot make a key");
    await ui.wd.type(await ui.xpath("//label[normalize-space(text())='Nome da chave']//input"), KEY_NAME);
    await ui.wd.click(await ui.checkbox("Só estes:"));
    assertEqual(await ui.disabled("Criar chave"), true, "no space ticked cannot make a key");
    await ui.wd.click(await ui.checkbox(SPACE));
    await ui.wd.click(await ui.xpath("//button[normalize-space()='Criar chave']"));
    await ui.waitText(`Chave "${KEY_NAME}" criada`);
    token = await ui.js(`done(document.querySelector('.agents-created .copy-value')?.textContent ?? null);`);
    assert(token && token.length > 20, `the key's text: ${token}`);
    await ui.waitText(`…${token.slice(-4)} · ${SPACE} · ler, mudar, apagar de vez, administrar`);
    await ui.shots("chave-criada");
    await ui.wd.click(await ui.xpath("//button[@role='tab' and normalize-space()='Endereço (HTTP)']"));
    await ui.waitText(`"url": "http://127.0.0.1:${port}/mcp"`);
    await ui.waitText(`"Authorization": "Bearer ${token}"`);
    await ui.wd.click(await ui.xpath("//button[@role='tab' and normalize-space()='Claude Code']"));
    await ui.waitText(`NORVO_AGENTE_CHAVE=${token} -- '`);
    await ui.wd.click(await ui.button("Pronto"));
    await waitFor(async () => !(await ui.text()).includes(token), 10000, "the key's text to go");
    const status = await ui.command("agents_status");
    assert(!JSON.stringify(status).includes(token), "no command gives the key's text again");
  });

  await test("a note an agent makes over MCP appears under what the agents did, without reopening the tab", async () => {
    const notebook = await mcp(port, token, "tools/call", { name: "create_notebook", arguments: { space: spaceId, name: "Crônicas" } });
    assertEqual(notebook.status, 200, `create_notebook answered ${notebook.text}`);
    const note = await mcp(port, token, "tools/call", { name: "create_note", arguments: { space: spaceId, notebook: "Crônicas", title: NOTE } });
    assert(note.status === 200 && !note.body?.result?.isError, `create_note answered ${note.text}`);
    await ui.waitText("O que os agentes fizeram");
    await ui.waitText(`“${NOTE}” em ${SPACE}`);
    await ui.js(`document.querySelector('[aria-label="Atividade dos agentes"]').scrollIntoView(); done(true);`);
    await ui.shots("atividade");
  });

  await test("an independent client of the protocol: handshake, tool list, a call of each kind and refusals", async () => {
    const client = await sdkClient(port, token);
    try {
      assertEqual(client.getServerVersion()?.name, "norvo", "the server's name from the handshake");
      assert(client.getInstructions()?.startsWith("Você está conectado ao Norvo"), "the instructions from the handshake");
      const { tools } = await client.listTools();
      assertEqual(tools.length, 43, "a key that may do everything sees every tool");
      assertEqual(tools.find((t) => t.name === "delete_poll")?.annotations?.destructiveHint, true, "delete tools say so");
      // Read.
      const spaces = await client.callTool({ name: "list_spaces", arguments: {} });
      assertEqual(spaces.isError, false, `list_spaces: ${JSON.stringify(spaces)}`);
      assertEqual(spaces.structuredContent.spaces.map((w) => w.name).join(), SPACE, "the key reaches its one space");
      // Write.
      const made = await client.callTool({
        name: "create_note",
        arguments: { space: SPACE, notebook: "Crônicas", title: "Rascunho do cliente", markdown: "# Cena\n\n- [ ] **dragão**" },
      });
      assertEqual(made.isError, false, `create_note: ${JSON.stringify(made)}`);
      const noteId = made.structuredContent.created.id;
      const read = await client.callTool({ name: "read_note", arguments: { space: spaceId, note_id: noteId } });
      assertEqual(read.structuredContent.markdown, "# Cena\n\n- [ ] **dragão**", "the note reads back as it was written");
      // Delete.
      const gone = await client.callTool({ name: "delete_note_forever", arguments: { space: spaceId, note_id: noteId } });
      assertEqual(gone.isError, false, `delete_note_forever: ${JSON.stringify(gone)}`);
      // Administer: renamed and named back.
      for (const name of ["Mesa renomeada pelo cliente", SPACE]) {
        const renamed = await client.callTool({ name: "rename_space", arguments: { space: spaceId, name } });
        assertEqual(renamed.structuredContent?.name, name, `rename_space: ${JSON.stringify(renamed)}`);
      }
      // A refusal as a tool result: a poll this space lacks.
      const missing = await client.callTool({ name: "delete_poll", arguments: { space: spaceId, poll_id: crypto.randomUUID() } });
      assertEqual(missing.isError, true, "a poll the space lacks is not deleted");
      assertEqual(missing.content[0].text, "Enquete não encontrada.");
    } finally {
      await client.close();
    }

    // A key that only reads sees the read tools and is refused a change.
    const reader = await ui.command("agents_create_key", {
      input: { name: "Só leitura", spaces: null, permissions: { write: false, delete: false, admin: false } },
    });
    const readOnly = await sdkClient(port, reader.token);
    try {
      const { tools } = await readOnly.listTools();
      assertEqual(tools.length, 9, "a reading key sees the read tools only");
      const refused = await readOnly.callTool({ name: "create_note", arguments: { space: spaceId, notebook: "Crônicas", title: "Não" } });
      assertEqual(refused.isError, true, "a reading key cannot write");
      assertEqual(refused.content[0].text,
        "Esta chave não tem permissão para mudar o conteúdo. A pessoa pode mudar isso em Configurações → Agentes.");
    } finally {
      await readOnly.close();
    }
    await ui.command("agents_revoke_key", { id: reader.key.id });

    // A key that is not one is refused before the handshake.
    let refusedKey = null;
    try {
      await (await sdkClient(port, "norvo_nao_e_uma_chave")).close();
    } catch (e) {
      refusedKey = e;
    }
    assertEqual(refusedKey?.code, 401, `a wrong key is refused: ${refusedKey?.message}`);
    assert(String(refusedKey.message).includes("Chave inválida, revogada, ou agentes desligados em Configurações → Agentes."),
      `with the endpoint's text: ${refusedKey.message}`);
  });

  await test("after Revogar the key is refused", async () => {
    await ui.wd.click(await ui.button(`Revogar ${KEY_NAME}`));
    await ui.wd.click(await ui.xpath("//li[contains(@class,'agents-key')]//button[normalize-space()='Revogar']"));
    await ui.waitText("Nenhuma chave ainda.");
    const refused = await mcp(port, token, "tools/call", { name: "list_spaces", arguments: {} });
    assertEqual(refused.status, 401, `a revoked key answered ${refused.status} ${refused.text}`);
  });

  await test("forbidding agents hides the keys but keeps what they did", async () => {
    await ui.wd.click(await ui.checkbox("Permitir agentes neste computador"));
    await waitFor(async () => !(await ui.text()).includes("Nova chave"), 10000, "the keys card to go");
    await ui.waitText(`“${NOTE}” em ${SPACE}`);
    await ui.shots("proibidos");
  });

  held?.close();
}

runTests(main);
