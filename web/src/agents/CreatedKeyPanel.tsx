import { useState } from "react";
import { KeyRound } from "lucide-react";
import { CopyButton, CopyField } from "./CopyButton";
import {
  claudeCodeCommand,
  codexFields,
  httpClientConfig,
  mcpClientConfig,
  type CreatedKeyDto,
} from "./connection";

const TABS = [
  { id: "mcp", label: "Claude Desktop, Antigravity, Cursor e outros" },
  { id: "codex", label: "Codex" },
  { id: "claude", label: "Claude Code" },
  { id: "http", label: "Endereço (HTTP)" },
] as const;
type TabId = (typeof TABS)[number]["id"];

export function CreatedKeyPanel({ created, onClose }: { created: CreatedKeyDto; onClose: () => void }) {
  const [tab, setTab] = useState<TabId>("mcp");
  const { status, token } = created;
  const done = (
    <button type="button" className="btn btn-small" onClick={onClose}>
      Pronto
    </button>
  );
  let body;
  if (tab === "codex") {
    body = (
      <>
        <ol className="agents-steps">
          <li>
            No Codex, abra <strong>Configurações → Plugins</strong>, a aba <strong>MCPs</strong>, e clique em{" "}
            <strong>Adicionar → Adicionar servidor MCP</strong>.
          </li>
          <li>
            Copie cada campo daqui e cole no campo de mesmo nome lá. O <strong>Tipo</strong> fica em STDIO; em Argumentos,
            clique em "Adicionar argumento" para ter os dois.
          </li>
          <li>
            Clique em <strong>Salvar</strong>, feche o Codex pelo menu <strong>Arquivo → Encerrar</strong> (o X só esconde o
            app) e abra de novo.
          </li>
          <li>
            Numa conversa nova, com <strong>Este computador</strong>, peça o que quiser no Norvo.
          </li>
        </ol>
        {codexFields(status, token).map(([label, value]) => (
          <CopyField key={label} label={label} value={value} />
        ))}
        <div className="agents-actions">{done}</div>
      </>
    );
  } else {
    const text =
      tab === "mcp" ? mcpClientConfig(status, token) : tab === "claude" ? claudeCodeCommand(status, token) : httpClientConfig(status, token);
    const explanation =
      tab === "mcp" ? (
        <>
          Cole este bloco inteiro dentro da configuração de servidores MCP do agente (no Claude Desktop: Configurações →
          Desenvolvedor → Editar configuração). Se o arquivo já tiver "mcpServers", junte só a parte "norvo". Depois, feche e
          abra o agente de novo.
        </>
      ) : tab === "claude" ? (
        "Rode este comando uma vez no terminal. O Claude Code passa a enxergar o Norvo em qualquer pasta."
      ) : (
        "Para agentes que aceitam um endereço MCP (como o VS Code). Funciona com o Norvo aberto e os agentes ligados."
      );
    body = (
      <>
        <p className="text-foreground-muted agents-small">{explanation}</p>
        <pre className="agents-block">{text}</pre>
        <div className="agents-actions">
          <CopyButton text={text} label={tab === "claude" ? "Copiar o comando" : "Copiar o bloco inteiro"} />
          {done}
        </div>
      </>
    );
  }
  return (
    <section className="agents-created select-text" aria-label="Chave criada">
      <h4 className="agents-heading">
        <KeyRound aria-hidden /> Chave "{created.key.name}" criada
      </h4>
      <p>
        Escolha abaixo o seu agente e siga os passos dele. <strong>A chave aparece só agora</strong>: se perder, crie outra e
        revogue esta.
      </p>
      <CopyField label="Só a chave" value={token} hint="para o agente que pede apenas a chave" />
      <div className="agents-tabs" role="tablist" aria-label="Seu agente">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={t.id === tab}
            className={`settings-tab ${t.id === tab ? "is-current" : ""}`}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="agents-tabpanel">
        {body}
      </div>
    </section>
  );
}
