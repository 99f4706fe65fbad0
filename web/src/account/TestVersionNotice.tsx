import { useEffect, useRef, useState } from "react";
import { FlaskConical } from "lucide-react";
import { invoke, isShellPresent } from "../bridge/shell";
import { readStored, writeStored } from "../lib/storage";
import { NoticeKeys, type AppInfoDto } from "./notices";
import "./notices.css";
import { useFocusTrap } from "../lib/useFocusTrap";

export function TestVersionNotice() {
  const [version, setVersion] = useState<string | null>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!isShellPresent()) return;
    let live = true;
    invoke<AppInfoDto>("app_info").then(
      (info) => {
        if (live && info?.isTestVersion && readStored(NoticeKeys.testVersionPrefix + info.version) !== "visto") setVersion(info.version);
      },
      (error) => console.error("Erro ao ler as informações do aplicativo:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  const close = () => {
    if (version) writeStored(NoticeKeys.testVersionPrefix + version, "visto");
    setVersion(null);
  };
  useEffect(() => {
    if (version) okRef.current?.focus();
  }, [version]);
  const dialog = useRef<HTMLElement>(null);
  useFocusTrap(dialog, !!version, close);
  if (!version) return null;
  return (
    <div className="modal-cover test-version-cover">
      <section ref={dialog} className="modal" role="dialog" aria-modal="true" aria-label="Versão de teste do Norvo">
        <h2 className="changelog-head">
          <FlaskConical aria-hidden /> Versão de teste do Norvo
        </h2>
        <p className="text-foreground-muted">{version}</p>
        <ul className="test-version-list">
          <li>Esta versão é para testes e pode ter erros. Obrigado por ajudar!</li>
          <li>
            A sincronização está em teste: só os espaços que você escolher vão para o servidor, trancados no seu computador antes de
            sair. Fora isso, a internet é usada para a sua conta, os feriados e, quando você pede, para trazer sua agenda do Google.
          </li>
          <li>
            Faça backups com frequência: <strong>Configurações → Dados → Fazer backup agora</strong>.
          </li>
          <li>
            Para ver onde os dados ficam guardados, abra <strong>Configurações → Sobre</strong>.
          </li>
          <li>Se algo der errado, avise quem enviou o Norvo para você.</li>
        </ul>
        <div className="button-row">
          <button ref={okRef} type="button" className="btn" onClick={close}>
            Entendi
          </button>
        </div>
      </section>
    </div>
  );
}
