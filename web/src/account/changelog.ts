// This program's own versions and what each brought, newest first; shown
// once after an update and whole from the about tab.
import { compareVersions } from "./notices";

export interface ChangelogEntry {
  version: string;
  date: string;
  items: string[];
}

export const CHANGELOG: ChangelogEntry[] = [
  {
    version: "0.1.0",
    date: "2026-12-19",
    items: [
      "Primeira versão do Norvo para Linux: notas, cadernos e calendário do grupo no seu computador.",
      "Agentes de IA: permita agentes neste computador, crie uma chave para cada um e veja o que eles fizeram.",
      "Relatar problema ou sugestão: mande um relato com imagens para a equipe e leia as respostas em Meus relatos.",
      "Avisos da equipe no alto da janela e atualização pelo botão da barra lateral.",
      "Diagnóstico em Configurações → Sobre e a escolha de enviar erros automaticamente em Configurações → Conta.",
    ],
  },
];

/** What to show after a start: nothing on a fresh installation, the news since the last seen version otherwise. */
export function newChangelogEntries(
  current: string,
  lastSeen: string | null,
  existingUser: boolean,
  list: ChangelogEntry[] = CHANGELOG,
): ChangelogEntry[] {
  const released = list.filter((e) => compareVersions(e.version, current) <= 0);
  if (lastSeen === null) return existingUser ? released.filter((e) => compareVersions(e.version, current) === 0) : [];
  return released.filter((e) => compareVersions(e.version, lastSeen) > 0);
}
