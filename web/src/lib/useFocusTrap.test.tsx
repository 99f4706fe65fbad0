import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { resetFocusTraps, useFocusTrap } from "./useFocusTrap";

function Dialog({ name, open, children }: { name: string; open: boolean; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, open);
  if (!open) return null;
  return (
    <div ref={ref} role="dialog" aria-label={name}>
      {children}
    </div>
  );
}

function Page({ welcome, signIn }: { welcome: boolean; signIn: boolean }) {
  return (
    <>
      <button type="button">Criar nova nota</button>
      <Dialog name="Boas-vindas" open={welcome}>
        <input aria-label="Como você quer ser chamado?" />
        <button type="button">Começar</button>
      </Dialog>
      <Dialog name="Entrar" open={signIn}>
        <input type="checkbox" aria-label="Lembrar" />
        <input aria-label="Usuário ou e-mail" />
        <button type="button" disabled>
          Desligado
        </button>
        <button type="button">Entrar na conta</button>
      </Dialog>
    </>
  );
}

const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey });
const focused = () => (document.activeElement as HTMLElement | null)?.getAttribute("aria-label") ?? document.activeElement?.textContent;

afterEach(() => {
  cleanup();
  resetFocusTraps();
});

describe("dialogs hold the keyboard", () => {
  it("the top dialog takes the focus to its first field, and Tab wraps at both ends without reaching the rail", () => {
    render(<Page welcome signIn />);
    expect(focused()).toBe("Usuário ou e-mail");
    // The walk is the dialog's own, a disabled control skipped.
    tab();
    expect(focused()).toBe("Entrar na conta");
    tab(true);
    expect(focused()).toBe("Usuário ou e-mail");
    screen.getByRole("button", { name: "Entrar na conta" }).focus();
    tab();
    expect(focused()).toBe("Lembrar");
    tab(true);
    expect(focused()).toBe("Entrar na conta");
  });

  it("Shift+Tab that reaches the page as an unidentified key with the Tab key code still walks backwards", () => {
    render(<Page welcome signIn />);
    fireEvent.keyDown(document.activeElement!, { key: "Unidentified", keyCode: 9, shiftKey: true });
    expect(focused()).toBe("Lembrar");
  });

  it("focus left behind the dialog (the rail, the page's body) comes back in with the next Tab", () => {
    render(<Page welcome signIn={false} />);
    screen.getByRole("button", { name: "Criar nova nota" }).focus();
    tab();
    expect(focused()).toBe("Como você quer ser chamado?");
    (document.activeElement as HTMLElement).blur();
    tab(true);
    expect(focused()).toBe("Começar");
  });

  it("a dialog that opens after the one drawn over it neither takes the focus nor the keyboard", () => {
    const { rerender } = render(<Page welcome={false} signIn />);
    expect(focused()).toBe("Usuário ou e-mail");
    rerender(<Page welcome signIn />);
    expect(focused()).toBe("Usuário ou e-mail");
    for (let i = 0; i < 4; i++) {
      tab(i % 2 === 1);
      expect(document.activeElement?.closest("[role=dialog]")?.getAttribute("aria-label")).toBe("Entrar");
    }
    rerender(<Page welcome signIn={false} />);
    expect(focused()).toBe("Como você quer ser chamado?");
  });

  it("when the dialog above closes, the one below gives the focus to its first field", () => {
    const { rerender } = render(<Page welcome signIn />);
    expect(focused()).toBe("Usuário ou e-mail");
    rerender(<Page welcome signIn={false} />);
    expect(focused()).toBe("Como você quer ser chamado?");
    rerender(<Page welcome={false} signIn={false} />);
    screen.getByRole("button", { name: "Criar nova nota" }).focus();
    tab();
    // No dialog open: the page's own order.
    expect(focused()).toBe("Criar nova nota");
  });
});
