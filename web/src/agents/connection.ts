// What a new key's panel offers to copy into an agent program: each text is
// built from the status (where the program and its discovery file are) and
// the key text, which exists only while the panel is shown.
export const DEFAULT_AGENT_PORT = 47610;
export const AGENT_ACTIVITY_EVENT = "agents://activity";
const CONNECTION_NAME = "norvo";
const AGENT_SWITCH = "--agente";
const KEY_VARIABLE = "NORVO_AGENTE_CHAVE";

export interface AgentPermissions {
  write: boolean;
  delete: boolean;
  admin: boolean;
}

export interface AgentKeyDto {
  id: string;
  name: string;
  hint: string;
  spaces: string[] | null;
  permissions: AgentPermissions;
  createdAt: string;
  lastUsedAt: string | null;
}

export interface ActivityEntry {
  at: string;
  keyName: string;
  title: string;
  detail?: string | null;
  space?: string | null;
  ok: boolean;
  error?: string | null;
}

export interface AgentsStatusDto {
  allowed: boolean;
  enabled: boolean;
  port: number | null;
  keys: AgentKeyDto[];
  exePath: string | null;
  infoFile: string;
  activity: ActivityEntry[];
}

export interface CreatedKeyDto {
  key: AgentKeyDto;
  token: string;
  status: AgentsStatusDto;
}

type Where = Pick<AgentsStatusDto, "exePath" | "infoFile" | "port">;

export function mcpClientConfig(status: Where, token: string): string {
  return JSON.stringify(
    {
      mcpServers: {
        [CONNECTION_NAME]: { command: status.exePath ?? "", args: [AGENT_SWITCH, status.infoFile], env: { [KEY_VARIABLE]: token } },
      },
    },
    null,
    2,
  );
}

export function codexFields(status: Where, token: string): [string, string][] {
  return [
    ["Nome", CONNECTION_NAME],
    ["Comando para iniciar", status.exePath ?? ""],
    ["Argumentos (1º)", AGENT_SWITCH],
    ["Argumentos (2º)", status.infoFile],
    ["Variáveis do ambiente: Chave", KEY_VARIABLE],
    ["Variáveis do ambiente: Valor", token],
  ];
}

/** One word for a POSIX shell: inside single quotes nothing expands, and a quote is closed, escaped and reopened. */
export function shellWord(text: string): string {
  return `'${text.replace(/'/g, "'\\''")}'`;
}

export function claudeCodeCommand(status: Where, token: string): string {
  return [
    "claude mcp add norvo --scope user --env",
    `${KEY_VARIABLE}=${token}`,
    "--",
    shellWord(status.exePath ?? ""),
    AGENT_SWITCH,
    shellWord(status.infoFile),
  ].join(" ");
}

export function httpClientConfig(status: Where, token: string): string {
  const port = status.port ?? DEFAULT_AGENT_PORT;
  return JSON.stringify(
    {
      servers: {
        [CONNECTION_NAME]: { type: "http", url: `http://127.0.0.1:${port}/mcp`, headers: { Authorization: `Bearer ${token}` } },
      },
    },
    null,
    2,
  );
}
