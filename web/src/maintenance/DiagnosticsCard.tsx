// Configurações → Sobre: a diagnostic prepared by the native side, shown
// before it is saved to a file the user picks.
import { useRef, useState } from "react";
import { Stethoscope } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { invoke } from "../bridge/shell";
import "./maintenance.css";

export function DiagnosticsCard() {
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);
  const run = async (log: string, fallback: string, job: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      await job();
    } catch (failure) {
      console.error(log, failure);
      setError(errorMessageOr(failure, fallback));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };
  const generate = () =>
    run("Erro ao gerar o diagnóstico:", "Não foi possível gerar o diagnóstico.", async () => {
      setSaved(null);
      const answer = await invoke<{ text: string }>("prepare_diagnostic");
      setPreview(answer.text);
    });
  const save = () =>
    run("Erro ao salvar o diagnóstico:", "Não foi possível salvar o diagnóstico.", async () => {
      const path = await invoke<string | null>("save_diagnostic");
      if (path) {
        setSaved(path);
        setPreview(null);
      }
    });
  return (
    <section className="data-folder-box diagnostics-card">
      <h3 className="diagnostics-head">
        <Stethoscope aria-hidden /> Diagnóstico
      </h3>
      <p className="diagnostics-text">
        Se algo der errado, salve um diagnóstico e envie para quem está ajudando você. Ele traz a versão do Norvo e do sistema, o
        estado do banco de dados e os registros de erro, nunca o conteúdo das suas notas. Nada é enviado automaticamente: você vê
        tudo antes de salvar.
      </p>
      {preview === null ? (
        <div>
          <button type="button" className="btn btn-small" disabled={busy} onClick={() => void generate()}>
            {busy ? "Gerando..." : "Gerar diagnóstico…"}
          </button>
        </div>
      ) : (
        <>
          <pre className="diagnostics-preview" aria-label="Prévia do diagnóstico" tabIndex={0}>
            {preview}
          </pre>
          <div className="feedback-actions">
            <button type="button" className="btn btn-small" disabled={busy} onClick={() => void save()}>
              Salvar diagnóstico…
            </button>
            <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => setPreview(null)}>
              Fechar
            </button>
          </div>
        </>
      )}
      {saved ? (
        <p className="diagnostics-text" role="status">
          Diagnóstico salvo em {saved}
        </p>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
