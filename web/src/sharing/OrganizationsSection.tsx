// The organization code section of the account tab: codes redeemed and
// organizations left, for the account on every computer.
import { useEffect, useRef, useState } from "react";
import { KeyRound } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { useDraft } from "../sync/drafts";
import { featureLabel, sharingCalls, type OrganizationDto } from "./calls";

/** What a redeemed code reports: the first organization that was not shown before, else the last one. */
export function redeemedText(before: ReadonlySet<string>, answer: readonly OrganizationDto[]): string {
  if (answer.length === 0) return "Código aceito.";
  const fresh = answer.find((o) => !before.has(o.organizationId)) ?? answer[answer.length - 1];
  return `Pronto: você está em ${fresh.name}.`;
}

export function OrganizationsSection() {
  const [list, setList] = useState<OrganizationDto[] | null>(null);
  const [hidden, setHidden] = useState(false);
  const [code, setCode] = useDraft("sharing.organizationCode");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    sharingCalls.organizations().then(
      (answer) => live.current && setList(Array.isArray(answer) ? answer : []),
      () => live.current && setHidden(true),
    );
    return () => {
      live.current = false;
    };
  }, []);

  if (hidden || list === null) return null;

  const act = async (work: () => Promise<OrganizationDto[]>, report: (answer: OrganizationDto[]) => string, fallback: string, after?: () => void) => {
    setBusy(true);
    setStatus(null);
    setError(null);
    try {
      const answer = await work();
      if (!live.current) return;
      const orgs = Array.isArray(answer) ? answer : [];
      setList(orgs);
      after?.();
      setStatus(report(orgs));
    } catch (failure) {
      if (live.current) setError(errorMessageOr(failure, fallback));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const redeem = () => {
    const typed = code.trim();
    if (busy || !typed) return;
    const before = new Set(list.map((o) => o.organizationId));
    void act(() => sharingCalls.redeemCode(typed), (answer) => redeemedText(before, answer), "Não foi possível usar o código.", () => setCode(""));
  };

  return (
    <section className="account-block organizations-section" aria-label="Código de organização">
      <h4 className="sync-heading">
        <KeyRound size={16} aria-hidden /> Código de organização
      </h4>
      <p className="text-foreground-muted">
        Se um grupo ou uma empresa que usa o Norvo passou um código para você, digite aqui. Vale para a sua conta, em todos os seus
        computadores. Sem código, nada muda.
      </p>
      {list.length > 0 ? (
        <ul className="sharing-list" aria-label="Suas organizações">
          {list.map((o) => (
            <li key={o.organizationId} className="organization-row">
              <span>
                <b>{o.name}</b>
                {o.role === "ADMIN" ? " · você administra" : ""}
                <small className="text-foreground-muted account-line">
                  Libera: {o.features?.length ? o.features.map(featureLabel).join("; ") : "nada por enquanto"}.
                </small>
              </span>
              {o.role !== "ADMIN" ? (
                <button
                  type="button"
                  className="btn btn-secondary btn-small"
                  disabled={busy}
                  onClick={() =>
                    void act(() => sharingCalls.leaveOrganization(o.organizationId), () => `Você saiu de ${o.name}.`, "Não foi possível sair.")
                  }
                >
                  Sair
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
      <div className="inline-form">
        <input
          className="org-code-input"
          aria-label="Código de organização"
          placeholder="XXXX-XXXX-XXXX-XXXX"
          maxLength={64}
          autoComplete="off"
          spellCheck={false}
          value={code}
          onChange={(e) => setCode(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              redeem();
            }
          }}
        />
        <button type="button" className="btn btn-small" disabled={busy || code.trim() === ""} onClick={redeem}>
          Usar código
        </button>
      </div>
      {status ? (
        <p className="text-accent" role="status">
          {status}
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
