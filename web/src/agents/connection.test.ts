import { describe, expect, it } from "vitest";
import { claudeCodeCommand, codexFields, httpClientConfig, mcpClientConfig, shellWord } from "./connection";

const TOKEN = "nva_0123abcd";
const ODD = { exePath: "/opt/Meu Norvo/$HOME/norvo", infoFile: "/home/ana/d'água/agentes.json", port: null };

describe("connection texts", () => {
  it("gives the desktop agents' block, indented by two blanks", () => {
    expect(mcpClientConfig({ exePath: "/usr/bin/norvo", infoFile: "/home/ana/.local/share/norvo/agentes.json", port: 5000 }, TOKEN)).toBe(
      `{
  "mcpServers": {
    "norvo": {
      "command": "/usr/bin/norvo",
      "args": [
        "--agente",
        "/home/ana/.local/share/norvo/agentes.json"
      ],
      "env": {
        "NORVO_AGENTE_CHAVE": "nva_0123abcd"
      }
    }
  }
}`,
    );
  });

  it("names port 47610 in the HTTP block while no server listens, else the port used", () => {
    expect(httpClientConfig(ODD, TOKEN)).toBe(
      `{
  "servers": {
    "norvo": {
      "type": "http",
      "url": "http://127.0.0.1:47610/mcp",
      "headers": {
        "Authorization": "Bearer nva_0123abcd"
      }
    }
  }
}`,
    );
    expect(httpClientConfig({ ...ODD, port: 47611 }, TOKEN)).toContain('"url": "http://127.0.0.1:47611/mcp"');
  });

  it("quotes the paths of the terminal command so a blank, a dollar or a quote reach the program as typed", () => {
    expect(claudeCodeCommand(ODD, TOKEN)).toBe(
      "claude mcp add norvo --scope user --env NORVO_AGENTE_CHAVE=nva_0123abcd -- '/opt/Meu Norvo/$HOME/norvo' --agente '/home/ana/d'\\''água/agentes.json'",
    );
    expect(shellWord("")).toBe("''");
  });

  it("lists the six fields of the form-based agent in order", () => {
    expect(codexFields(ODD, TOKEN)).toEqual([
      ["Nome", "norvo"],
      ["Comando para iniciar", "/opt/Meu Norvo/$HOME/norvo"],
      ["Argumentos (1º)", "--agente"],
      ["Argumentos (2º)", "/home/ana/d'água/agentes.json"],
      ["Variáveis do ambiente: Chave", "NORVO_AGENTE_CHAVE"],
      ["Variáveis do ambiente: Valor", "nva_0123abcd"],
    ]);
  });
});
