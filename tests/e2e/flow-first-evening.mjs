// A newcomer's first note as it is typed in the real window: Enter after the
// title goes on into the text, keys typed at once included, and a narrow
// window with the inspector open keeps the title whole.
import path from "node:path";

import { KEY, WEBDRIVER, WORK, BIN, assert, assertEqual, openProgram, quitProgram, runTests, sleep, test, waitFor } from "./harness.mjs";

const TITLE = "Strahd von Zarovich";
const page = (wd) =>
  wd.run(`const t = document.querySelector(".note-title-input");
    const tools = [...document.querySelectorAll(".editor-toolbar .tool")];
    done({
      title: t?.value ?? null, text: document.querySelector(".ProseMirror")?.textContent ?? null,
      titleCut: t ? t.scrollWidth > t.clientWidth : null,
      toolbarRows: new Set(tools.filter((e) => e.offsetParent).map((e) => Math.round(e.getBoundingClientRect().top))).size,
    });`);

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  const program = await openProgram(path.join(WORK, "primeira-noite"), "primeira-noite");
  const { wd } = program;

  await test("Enter after a new note's title puts what follows into the text", async () => {
    await wd.click(await wd.labelled("Criar nova nota", "button"));
    await waitFor(async () => (await page(wd)).title === "Sem Título", 30000, "the new note");
    // The new note's title is focused and selected: typing replaces it.
    await wd.type(await wd.css(".note-title-input"), `${TITLE}${KEY.enter}Alto, pálido`);
    await waitFor(async () => (await page(wd)).text === "Alto, pálido", 30000, "the body in the text");
    assertEqual((await page(wd)).title, TITLE, "the title");
  });

  await test("880×560 with the inspector open: the title whole, the toolbar in few rows", async () => {
    await wd.click(await wd.labelled("Painel de Propriedades e Backlinks", "button"));
    await wd.request("POST", `/session/${wd.session}/window/rect`, { width: 880, height: 560 });
    await sleep(800);
    const narrow = await page(wd);
    assertEqual(narrow.titleCut, false, "the title cut");
    assert(narrow.toolbarRows <= 3, `toolbar rows: ${narrow.toolbarRows}`);
  });

  await quitProgram(program);
}

await runTests(main);
