// What the makers say to a user and what the user says back: a staff
// account publishes an emergency with an image, a maintenance banner and a
// minimum version above the running one; another account sees the pop-up,
// the banner, the red bar and one desktop notification, sends a report with
// two images (first without the server), and reads the staff's reply in
// "Meus relatos"; the staff answer and conclude it and find both in the
// Registro. Screenshots at 1280×820 and 880×560. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS, ELEMENT, KEY, PageUi, SERVER, WORK, accountState, assert, assertEqual, openProgram, privateBus, runTests,
  signInThroughDialog, sleep, start, test, waitFor,
} from "./harness.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const TITLE = "Instabilidade no servidor da Mesa de Quinta";
const TEXT = "Estamos com um problema no servidor e a sincronização pode demorar.\nSuas notas continuam guardadas no computador.";
const BANNER = "Hoje às 23h o Norvo fica em manutenção por cerca de uma hora, enquanto trocamos os discos do servidor.";
const MINIMUM = "Saiu uma atualização importante do Norvo. Atualize para continuar usando.";
const REPORT = "Ao abrir a nota da sessão de quinta com muitas imagens o Norvo ficou lento e a lista de cadernos sumiu.";
const REPLY = "Obrigado pelo relato, Conceição!\nJá achamos o problema e a correção vem na próxima versão.";
const NO_SERVER = "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.";

class NoticesUi extends PageUi {
  constructor(wd, name) {
    super(wd);
    this.name = name;
  }
  text() {
    return this.js(`done(document.body.innerText);`);
  }
  async waitText(words, ms = 30000) {
    await waitFor(async () => (await this.text()).includes(words), ms, `"${words}" (${this.name})`);
  }
  async shots(name) {
    for (const [w, h] of [[1280, 820], [880, 560]]) {
      // A window already at that size may hand back its last drawn frame; a new size draws afresh.
      await this.resize(w - 20, h - 20);
      await this.resize(w, h);
      await waitFor(() => this.js(`done(Math.abs(innerWidth - ${w}) < 40);`), 10000, "the window's new size");
      await sleep(400);
      const fits = await this.js(`const d = [...document.querySelectorAll('[role=dialog]')].at(-1) || document.body;
        const r = d.getBoundingClientRect(); done(r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1);`);
      assert(fits, `${name} fits at ${w}×${h}`);
      await this.wd.screenshot(path.join(ARTIFACTS, `avisos-${name}-${w}x${h}.png`));
    }
    await this.resize(1280, 820);
  }
  field(label, tag = "input") {
    return this.xpath(`//label[normalize-space(text())='${label}']//${tag}`);
  }
  radio(label) {
    return this.xpath(`//label[span[normalize-space()='${label}']]//input`);
  }
  tab(label) {
    return this.xpath(`//button[@role='tab' and starts-with(normalize-space(), '${label}')]`);
  }
  // The program's own question: its confirming button is the last one.
  async acceptConfirm() {
    await this.wd.click(await this.xpath("//*[@role='alertdialog']//button[last()]", 10000));
  }
  async reload() {
    await this.js(`setTimeout(() => location.reload(), 0); done(true);`);
    await sleep(1500);
    await this.button("Criar nova nota", 60000);
  }
  async openModeration(tab) {
    await this.wd.click(await this.button("Calendário"));
    await this.wd.click(await this.button("Moderação (só a equipe do Norvo)"));
    await this.wd.click(await this.tab(tab));
  }
}

async function main() {
  const staff = new NoticesUi((await openProgram(path.join(WORK, "equipe"), "equipe")).wd, "equipe");
  await staff.resize(1280, 820);
  const staffLogin = (await staff.command("account_status")).account.username;
  assertEqual(SERVER.admin("equipe", staffLogin).code, 0, "the staff word");
  await staff.reload();

  await test("staff send an emergency with an image, a maintenance banner and a minimum version above the running one", async () => {
    await staff.openModeration("Avisos");
    await staff.waitText("Anúncio para todos");
    await staff.wd.click(await staff.radio("Emergência"));
    await staff.wd.type(await staff.field("Título"), TITLE);
    await staff.wd.type(await staff.field("Texto", "textarea"), TEXT.replace("\n", KEY.enter));
    await staff.wd.type(await staff.wd.css('input[aria-label="Imagem do anúncio"]'), path.join(ROOT, "web", "public", "logo.png"));
    await staff.xpath("//label[normalize-space()='Trocar imagem']");
    await staff.waitText("prévia");
    await staff.shots("anuncio");
    await staff.wd.click(await staff.xpath("//section[@aria-label='Anúncio para todos']//button[normalize-space()='Enviar']"));
    await staff.acceptConfirm();
    await staff.waitText("Anúncio enviado.");
    await staff.wd.type(await staff.wd.css('input[aria-label="Mensagem da faixa"]'), BANNER);
    await staff.wd.click(await staff.radio("Manutenção"));
    await staff.wd.click(await staff.button("Pôr no ar"));
    await staff.waitText("Faixa no ar.");
    await staff.wd.type(await staff.field("Versão mínima"), "9.0.0");
    await staff.wd.type(await staff.field("Mensagem da atualização obrigatória"), MINIMUM);
    await staff.wd.click(await staff.button("Guardar"));
    await staff.waitText("Atualização obrigatória no ar.");
  });

  // The user's program shows its desktop notifications on a daemon of its own.
  const bus = await privateBus("dbus-usuario");
  const daemonEnv = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  start("dunst", [], daemonEnv, "dunst.log");
  const notifications = () => {
    try {
      const env = { ...process.env, ...daemonEnv };
      return ["displayed", "history"].reduce(
        (n, what) => n + Number(execFileSync("dunstctl", ["count", what], { env, encoding: "utf8" }).trim()), 0);
    } catch {
      return null;
    }
  };
  await waitFor(() => notifications() !== null, 20000, "the notification daemon");
  const user = new NoticesUi((await openProgram(path.join(WORK, "usuario"), "usuario", daemonEnv)).wd, "usuario");
  await user.resize(1280, 820);

  await test("the user sees the pop-up with its image, the banner, the red bar and one notification", async () => {
    const popup = await user.xpath(`//*[@role='dialog' and @aria-label='${TITLE}']`);
    assertEqual(await user.js(`done(arguments[0].querySelector('.notice-text').innerText);`, { [ELEMENT]: popup }), TEXT, "the text with its line break");
    await waitFor(() => user.js(`done(!!document.querySelector('.notice-popup img')?.naturalWidth);`), 20000, "the announcement's image");
    await user.xpath(`//*[@role='status' and @aria-label='Aviso da equipe do Norvo' and contains(., 'manutenção')]`);
    await user.xpath(`//*[@role='alert' and contains(., '${MINIMUM}')]//button[normalize-space()='Atualizar agora']`);
    await waitFor(() => notifications() === 1, 20000, "one notification");
    await user.shots("usuario");
    await sleep(1000);
    assertEqual(notifications(), 1, "notifications");
  });

  await test("without the server Enviar says so and keeps text and images; Copiar texto copies; then it goes", async () => {
    await user.wd.click(await user.button("Entendi"));
    await user.wd.click(await user.button("Relatar problema ou sugestão"));
    await user.wd.type(await user.field("O que aconteceu?", "textarea"), REPORT);
    const shots = [1, 2].map((n) => {
      const file = path.join(WORK, `print ${n} da mesa.png`);
      fs.copyFileSync(path.join(ROOT, "web", "public", "logo.png"), file);
      return file;
    });
    await user.wd.type(await user.wd.css('input[aria-label="Anexar imagem ao relato"]'), shots.join("\n"));
    await user.xpath("//img[@alt='Imagem 2']");
    await user.wd.click(await user.button("Ver o texto"));
    await user.waitText("Relato de problema no Norvo");
    await SERVER.faultClose("/v1/feedback");
    await user.wd.click(await user.button("Enviar"));
    await user.waitText(NO_SERVER);
    await user.waitText(REPORT);
    await user.button("Salvar como arquivo .zip (com 2 imagens)…");
    await user.shots("sem-servidor");
    await user.wd.click(await user.button("Copiar texto"));
    await user.waitText("Texto copiado (as imagens não vão junto no texto: para mandar tudo, use Salvar como arquivo…).");
    const copied = await user.js(`navigator.clipboard.readText().then(done, () => done(null));`);
    if (copied !== null) assert(copied.includes(REPORT), "the clipboard holds the report");
    await user.wd.click(await user.button("Enviar"));
    await user.waitText("Enviado. Obrigado! A equipe do Norvo vai ler.");
    await user.wd.click(await user.button("Fechar"));
  });

  await test("staff open the report with its two images, reply and conclude it; the badge drops", async () => {
    await staff.openModeration("Relatos");
    await staff.xpath("//*[@aria-label='1 abertos']");
    await staff.wd.click(await staff.xpath("//ul[@aria-label='Relatos']//button"));
    await waitFor(() => staff.js(`done(document.querySelectorAll('[aria-label="Imagens do relato"] img').length);`).then((n) => n === 2), 30000, "both images");
    await staff.waitText(REPORT);
    await staff.wd.type(await staff.xpath("//label[starts-with(normalize-space(text()), 'Responder a')]//textarea"), REPLY.replace("\n", KEY.enter));
    await staff.wd.click(await staff.button("Enviar resposta"));
    await staff.xpath("//ul[@aria-label='Respostas']//*[contains(., 'Já achamos o problema')]");
    await staff.shots("relato");
    await staff.wd.click(await staff.button("Concluir"));
    await staff.waitText("Nenhum relato aberto.");
    await waitFor(() => staff.js(`done(!document.querySelector('[aria-label="1 abertos"]'));`), 20000, "the badge to drop");
  });

  await test("the rail's dot stays after a restart of the page until Meus relatos shows the reply", async () => {
    await user.reload();
    await user.xpath("//*[@aria-label='Resposta nova da equipe']");
    await waitFor(() => notifications() === 2, 20000, "the reply's notification");
    await user.reload();
    await user.xpath("//*[@aria-label='Resposta nova da equipe']");
    assertEqual(notifications(), 2, "the reply is notified once");
    await user.wd.click(await user.button("Relatar problema ou sugestão"));
    await user.wd.click(await user.tab("Meus relatos"));
    await user.waitText("Já achamos o problema e a correção vem na próxima versão.");
    await user.waitText("Respondido");
    await waitFor(() => user.js(`done(!document.querySelector('[aria-label="Resposta nova da equipe"]'));`), 20000, "the dot to go");
    await user.shots("meus-relatos");
    await user.wd.click(await user.button("Fechar"));
  });

  await test("the Registro lists the reply and the conclusion", async () => {
    await staff.openModeration("Registro");
    await staff.xpath("//ul[@aria-label='Registro']//li[contains(., 'respondeu o relato')]");
    await staff.xpath("//ul[@aria-label='Registro']//li[contains(., 'concluiu o relato')]");
    await staff.shots("registro");
  });

  await test("a refused moderation read shows the server's refusal with Tentar de novo", async () => {
    const refusal = await user.command("moderation_api", { method: "GET", path: "/moderacao/relatos?estado=aberto", body: null }).then(
      () => null, (e) => String(e.message));
    assert(refusal && refusal.includes("Você não tem permissão para isso."), `a non-staff read is refused: ${refusal}`);
    await SERVER.faultStatus("/v1/moderacao/relatos", 403, { error: { code: "FORBIDDEN", message: "Você não tem permissão para isso." } });
    await staff.openModeration("Relatos");
    await staff.xpath("//*[@role='alert' and contains(., 'Não foi possível ler os relatos.')]//button[normalize-space()='Tentar de novo']");
    await staff.wd.click(await staff.button("Tentar de novo"));
    await staff.waitText("Nenhum relato aberto.");
  });

  await test("a staff session ended on the server asks for the account again and keeps the typed announcement", async () => {
    const typed = "Amanhã a sincronização fica parada das 2h às 3h para a troca dos discos do servidor.";
    await staff.openModeration("Avisos");
    await staff.wd.type(await staff.field("Texto", "textarea"), typed);
    const ended = { error: { code: "UNAUTHORIZED", message: "Sessão encerrada." } };
    await SERVER.faultStatus("/v1/moderacao/avisos", 401, ended);
    await SERVER.faultStatus("/v1/auth/refresh", 401, ended);
    await staff.wd.click(await staff.xpath("//section[@aria-label='Anúncio para todos']//button[normalize-space()='Enviar']"));
    await staff.acceptConfirm();
    await waitFor(() => accountState(staff.wd).then((s) => s === "dialog"), 30000, "the sign-in dialog");
    await signInThroughDialog(staff.wd, staffLogin);
    await waitFor(() => accountState(staff.wd).then((s) => s === "in"), 30000, "signed in again");
    const kept = await staff.js(`done(document.evaluate("//label[normalize-space(text())='Texto']//textarea", document, null, 9, null).singleNodeValue?.value ?? null);`);
    assertEqual(kept, typed, "the typed announcement");
  });
}

runTests(main);
