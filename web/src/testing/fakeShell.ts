// A stand-in for the desktop shell: answers posted messages like the native
// bridge does (a JSON text of {ok, value} or {ok, error}) and records them.

export type FakeCommand = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class CommandRejection {
  constructor(readonly error: unknown) {}
}

export interface FakeShell {
  calls: { name: string; args: Record<string, unknown> }[];
  commands: Map<string, FakeCommand>;
  on(name: string, command: FakeCommand): FakeShell;
  callsOf(name: string): Record<string, unknown>[];
  emit(name: string, payload?: unknown, target?: string | null): void;
  uninstall(): void;
}

/** Rejects the command with this CommandErrorDto or plain text. */
export function reject(error: unknown): never {
  throw new CommandRejection(error);
}

export function installFakeShell(label = "main"): FakeShell {
  const shell: FakeShell = {
    calls: [],
    commands: new Map(),
    on(name, command) {
      shell.commands.set(name, command);
      return shell;
    },
    callsOf(name) {
      return shell.calls.filter((c) => c.name === name).map((c) => c.args);
    },
    emit(name, payload = null, target = null) {
      window.__norvoEmit?.(name, JSON.stringify(payload), target);
    },
    uninstall() {
      delete window.__NORVO_SHELL__;
      delete window.webkit;
    },
  };
  window.__NORVO_SHELL__ = { label };
  window.webkit = {
    messageHandlers: {
      norvo: {
        async postMessage(message: unknown) {
          // The shell reads arguments given as a text as JSON, as the native bridge does.
          const { name, args: sent } = message as { name: string; args: Record<string, unknown> | string };
          const args = (typeof sent === "string" ? JSON.parse(sent) : sent) as Record<string, unknown>;
          shell.calls.push({ name, args });
          const command = shell.commands.get(name);
          if (!command) {
            if (name.startsWith("shell:") || name === "log_frontend_event") {
              return JSON.stringify({ ok: true, value: null });
            }
            return JSON.stringify({ ok: false, error: { code: "VALIDATION_ERROR", message: `Comando desconhecido: ${name}` } });
          }
          try {
            const value = await command(args);
            return JSON.stringify({ ok: true, value: value === undefined ? null : value });
          } catch (failure) {
            if (failure instanceof CommandRejection) return JSON.stringify({ ok: false, error: failure.error });
            throw failure;
          }
        },
      },
    },
  };
  return shell;
}
