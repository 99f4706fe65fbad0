// The stand-in server as the program and the command tool meet it: a
// sign-up confirmed with the code from its outbox, the program started on
// the server's two variables naming it in its log, and an address off this
// computer refused with an ERRO line. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { INVOKE, WORK, assert, assertEqual, openProgram, quitProgram, readLog, runTests, test } from "./harness.mjs";
import { NorvoServer } from "./server.mjs";

function invokeWith(dataDir, env, name) {
  return execFileSync(INVOKE, ["--data", dataDir, name, "{}"], { encoding: "utf8", env: { ...process.env, ...env } });
}

async function main() {
  const server = await NorvoServer.start();
  try {
    await test("a sign-up is confirmed with the code its mail carries", async () => {
      const session = await server.signUp("ana.silva");
      assertEqual(session.expiresIn, 900, "expiresIn");
      assertEqual(session.account.emailVerified, false, "emailVerified before");
      const code = server.lastCode("ana.silva@example.com");
      assert(/^[0-9]{6}$/.test(code), `six digits in the outbox, got ${code}`);
      const verified = await server.call("POST", "/me/email/verify", { code }, session.accessToken);
      assertEqual(verified.status, 200, "verify status");
      assertEqual(verified.body.emailVerified, true, "emailVerified after");
      assertEqual(await server.requests("/v1/me/email/verify"), 1, "requests seen");
    });

    await test("the program run on the server's variables names it in its log", async () => {
      const dataDir = path.join(WORK, "servidor-programa");
      const program = await openProgram(dataDir, "servidor", server.env());
      const log = readLog(dataDir);
      assert(log.includes(`Usando o servidor de desenvolvimento ${server.base}.`), `log names the server:\n${log}`);
      assert(!log.includes("[ERRO]"), `no ERRO line:\n${log}`);
      await quitProgram(program);
    });

    await test("norvo-invoke refuses an address off this computer and says which variable", async () => {
      const dataDir = path.join(WORK, "servidor-invoke");
      fs.mkdirSync(dataDir, { recursive: true });
      invokeWith(dataDir, { NORVO_SERVER_URL: "https://api.example.com/v1", NORVO_SERVER_CA: server.ca }, "app_info");
      const log = readLog(dataDir);
      assert(log.includes("[ERRO] [Norvo Servidor] NORVO_SERVER_URL ignorada"), `ERRO line for the address:\n${log}`);
      assert(log.includes("[ERRO] [Norvo Servidor] NORVO_SERVER_CA ignorada"), `ERRO line for the CA:\n${log}`);
      assert(!log.includes("Usando o servidor de desenvolvimento"), "no development server taken");
    });
  } finally {
    await server.stop();
  }
}

runTests(main);
