import { Component, type ErrorInfo, type ReactNode } from "react";
import { TriangleExclamationPoint } from "lucide-react";

interface Props {
  area: string;
  className?: string;
  resetKey?: unknown;
  children: ReactNode;
}

interface State {
  error: Error | null;
  resetKey: unknown;
}

export function componentStackSummary(stack: string | null | undefined): string {
  if (!stack) return "";
  const lines = stack
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "")
    .slice(0, 5);
  return lines.length ? `[${lines.join(" ← ")}]` : "";
}

/** Keeps a failing view from blanking the window. */
export class AreaErrorBoundary extends Component<Props, State> {
  state: State = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.resetKey) return { resetKey: props.resetKey, error: null };
    return null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const stack = componentStackSummary(info.componentStack);
    if (stack) console.error(`Falha ao exibir ${this.props.area}:`, error, stack);
    else console.error(`Falha ao exibir ${this.props.area}:`, error);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const { area, className } = this.props;
    return (
      <div role="alert" className={`area-error ${className ?? ""}`}>
        <TriangleExclamationPoint className="area-error-icon" aria-hidden />
        <h2>{`Não foi possível exibir ${area}.`}</h2>
        <p>As notas já gravadas não foram afetadas. O erro foi registrado no log do Norvo.</p>
        <details>
          <summary>Detalhes</summary>
          <pre className="select-text">{error.message}</pre>
        </details>
        <div className="button-row">
          <button type="button" className="btn" onClick={() => this.setState({ error: null })}>
            Tentar de novo
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => window.location.reload()}>
            Recarregar o Norvo
          </button>
        </div>
      </div>
    );
  }
}
