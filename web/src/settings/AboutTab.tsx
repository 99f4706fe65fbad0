import { useEffect, useState } from "react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { invoke, isShellPresent } from "../bridge/shell";
import { SettingsSection } from "./layout";

export interface AppInfo {
  version: string;
  isTestVersion: boolean;
  dataDir: string;
  logsDir: string;
  backupsDir: string;
  isIsolatedProfile: boolean;
}

export const MAKER_NAME = "Zentharovilmanex";

export const ONLINE_USE_TEXT =
  "Suas notas e eventos ficam guardados neste computador. A internet é usada para buscar os feriados e para a sua conta; " +
  "quando você liga essas opções, também para sincronizar os espaços (com criptografia de ponta a ponta), procurar " +
  "atualizações e enviar relatórios de erro. O Norvo não envia dados de uso.";

export function AboutTab({ info, openCount }: { info: AppInfo | null; openCount: number }) {
  const [folderError, setFolderError] = useState<string | null>(null);
  useEffect(() => setFolderError(null), [openCount]);

  const openFolder = async () => {
    setFolderError(null);
    try {
      await invoke("open_data_folder");
    } catch (error) {
      console.error("Erro ao abrir a pasta de dados:", error);
      setFolderError(errorMessageOr(error, "Não foi possível abrir a pasta de dados."));
    }
  };

  return (
    <section className="about-tab select-text" aria-label="Sobre o Norvo">
      <div className="about-head">
        <img src="/logo.png" alt="" width={64} height={64} />
        <div>
          <h3>Norvo</h3>
          <p>
            {`Versão ${info ? info.version : "—"}`}
            {info?.isTestVersion ? <span className="badge">Versão de teste</span> : null}
          </p>
          <p className="text-foreground-muted">{MAKER_NAME}</p>
        </div>
      </div>
      <p>{ONLINE_USE_TEXT}</p>
      <button type="button" className="btn btn-secondary" onClick={() => sendAppEvent(AppEvents.showChangelog)}>
        Ver novidades das versões
      </button>
      {info ? (
        <div className="data-folder-box">
          <h4>Pasta de dados</h4>
          <code className="font-mono">{info.dataDir}</code>
          {info.isIsolatedProfile ? (
            <p className="warning">Perfil de teste isolado: os dados reais do Norvo não estão sendo usados.</p>
          ) : null}
          <ul>
            <li>
              Banco de dados: <code>norvo.db</code>
            </li>
            <li>
              Backups automáticos (antes de cada atualização): <code>backups</code>
            </li>
            <li>
              Registros de erro: <code>logs</code>
            </li>
          </ul>
          <button type="button" className="btn btn-secondary" onClick={() => void openFolder()}>
            Abrir pasta de dados
          </button>
          {folderError ? (
            <p className="alert-line" role="alert">
              {folderError}
            </p>
          ) : null}
        </div>
      ) : !isShellPresent() ? (
        <p>No modo web de desenvolvimento os dados ficam no servidor de desenvolvimento.</p>
      ) : null}
      {/* Shown only inside the desktop shell. */}
      {isShellPresent() ? <SettingsSection name="about.diagnostics" /> : null}
    </section>
  );
}
