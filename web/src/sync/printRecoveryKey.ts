// The recovery sheet: a page written into a hidden frame and handed to the
// web view's print dialog (which also saves as PDF). Only the frame prints,
// and the key never reaches the console or the log.

const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The key as the sheet shows it: upper-case letters, digits and hyphens only. */
export function sheetKey(key: string): string {
  return key.replace(/[^0-9A-Z-]/g, "");
}

export function recoverySheetHtml(key: string, today: Date): string {
  const title = "Norvo — chave de recuperação";
  return `<!doctype html>
<html lang="pt-BR"><head><meta charset="utf-8"><title>${title}</title>
<style>
body { font-family: "Segoe UI", Arial, sans-serif; color: #111; margin: 48px; font-size: 14px; line-height: 1.5; }
h1 { font-size: 22px; }
.key { font-family: monospace; font-size: 24px; letter-spacing: 2px; border: 2px solid #111; border-radius: 8px; padding: 18px; margin: 24px 0; word-break: break-all; }
</style></head>
<body>
<h1>${title}</h1>
<p>Criada em ${escapeHtml(today.toLocaleDateString("pt-BR"))}.</p>
<div class="key">${escapeHtml(sheetKey(key))}</div>
<p>Guarde esta folha em lugar seguro. Com ela, você recupera suas notas e sua agenda num computador novo, mesmo que perca todos os outros.</p>
<p>Ninguém mais tem esta chave — nem a Quorvelden. Sem ela, não há como recuperar o que está sincronizado.</p>
</body></html>`;
}

export function printRecoveryKey(key: string): void {
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.tabIndex = -1;
  Object.assign(frame.style, { position: "fixed", width: "0", height: "0", border: "0", right: "0", bottom: "0" });
  document.body.appendChild(frame);
  const doc = frame.contentDocument ?? frame.contentWindow?.document ?? null;
  if (!doc) {
    frame.remove();
    return;
  }
  doc.open();
  doc.write(recoverySheetHtml(key, new Date()));
  doc.close();
  setTimeout(() => {
    try {
      frame.contentWindow?.focus();
      frame.contentWindow?.print();
    } finally {
      setTimeout(() => frame.remove(), 1000);
    }
  }, 50);
}
