// The staff's moderation area talks to the server through one native
// command; the server decides who may call. Nothing here is kept on disk.
import { invoke } from "../../bridge/shell";
import { noticeSessionLost } from "../../bridge/accountCalls";

export type Method = "GET" | "POST" | "PUT";

export async function moderationRequest<T = unknown>(method: Method, path: string, body: unknown = null): Promise<T> {
  try {
    return await invoke<T>("moderation_api", { method, path: `/moderacao/${path}`, body });
  } catch (failure) {
    noticeSessionLost(failure);
    throw failure;
  }
}

export const seg = (id: string) => encodeURIComponent(id);
export const query = (params: Record<string, string | undefined>) => {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined) q.set(k, v);
  return q.toString();
};

const pad = (n: number) => String(n).padStart(2, "0");
export function modDate(text: string | null | undefined): string {
  if (!text) return "";
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
export function modDay(text: string | null | undefined): string {
  if (!text) return "";
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()}`;
}

const grouping = new Intl.NumberFormat("pt-BR");
export const modNumber = (n: number) => grouping.format(n);

export function byteSize(n: number): string {
  const comma = (v: number, digits: number) => v.toFixed(digits).replace(".", ",");
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${Math.floor(n / 1024)} KB`;
  if (n < 1024 ** 3) return `${comma(n / 1024 ** 2, 1)} MB`;
  return `${comma(n / 1024 ** 3, 2)} GB`;
}

export const REPORT_STATES: Record<string, string> = { aberto: "Aberto", concluido: "Concluído", descartado: "Descartado" };
export const ERROR_KINDS: Record<string, string> = { app: "App", interface: "Tela", queda: "Queda", servidor: "Servidor" };

export const plural = (n: number, one: string, many: string) => `${modNumber(n)} ${n === 1 ? one : many}`;

export const LOG_ACTIONS: Record<string, string> = {
  "relato.responder": "respondeu o relato",
  "relato.concluir": "concluiu o relato",
  "relato.descartar": "descartou o relato",
  "relato.reabrir": "reabriu o relato",
  "relato.nota": "pôs uma nota interna no relato",
  "aviso.encerrar": "tirou do ar o anúncio",
  "erro.resolver": "marcou como resolvido o erro",
  "erro.reabrir": "reabriu o erro",
  "conta.desativar": "baniu a conta",
  "conta.reativar": "desbaniu a conta",
  "conta.encerrar_sessoes": "encerrou as sessões da conta",
  "aviso.faixa_ligar": "ligou a faixa",
  "aviso.faixa_desligar": "desligou a faixa",
  "aviso.enviar": "enviou um anúncio",
  "aviso.versao_minima": "pediu atualização obrigatória",
  "aviso.versao_minima_tirar": "tirou a atualização obrigatória",
};
