import { describe, expect, it } from "vitest";
import type { Block, InlineContent } from "../model/types";
import { markdownInline, markdownToNote, noteToMarkdown, noteToPlainText, plainTextToNote, resolveWikiLinks, wikiLinkText } from "./markdown";

const ID = "0b6f0c5e-4a4f-4b7e-9a47-3c2d1e0f9a8b";
const IMG = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f.png";
const t = (text: string, ...types: string[]): InlineContent => (types.length ? { type: "text", text, marks: types.map((type) => ({ type })) } : { type: "text", text });
const b = (type: string, properties: Record<string, unknown>, content: Block["content"]): Block => ({ id: "blk_x", type, properties, content });
const shape = (blocks: Block[]) => blocks.map(({ type, properties, content }) => ({ type, properties, content }));

describe("Markdown writer", () => {
  it("writes the front matter with typed properties and one chunk per block", () => {
    const md = noteToMarkdown({
      title: "Sessão 1",
      tags: ["npc"],
      properties: [
        { key: "Nível", type: "number", value: "3" },
        { key: "title", type: "text", value: "ignorada" },
      ],
      blocks: [b("paragraph", {}, [t("Olá")])],
    });
    expect(md).toBe("---\ntitle: Sessão 1\ntags:\n  - npc\nNível: 3\n---\n\nOlá\n");
  });

  it("writes every block type", () => {
    const md = noteToMarkdown({
      title: "",
      blocks: [
        b("heading", { level: 9 }, [t("H")]),
        b("bullet_list_item", { indent: 1 }, [t("item")]),
        b("ordered_list_item", { order: 0 }, [t("um")]),
        b("task_item", { checked: true }, [t("feito")]),
        b("code_block", {}, [t("a **b**")]),
        b("callout", { variant: "tip" }, [t("linha 1\nlinha 2")]),
        b("blockquote", {}, [t("q")]),
        b("divider", {}, ""),
        b("image", { file: IMG, alt: "o [mapa]\n" }, ""),
        b("image", { file: "abc.png" }, ""),
        b("table", {}, [t("a | b")]),
      ],
    });
    expect(md.split("\n\n")).toEqual([
      "###### H",
      "  - item",
      "1. um",
      "- [x] feito",
      "```text\na **b**\n```",
      "> [!TIP]\n> linha 1\n> linha 2",
      "> q",
      "---",
      `![o  mapa](imagens/${IMG})`,
      "a | b\n",
    ]);
  });

  it.each([
    [[t(" forte ", "bold")], " **forte** "],
    [[t("a`b", "code")], "`` a`b ``"],
    [[t("x", "bold", "italic", "strike")], "***~~x~~***"],
    [[t("s", "subscript", "underline")], "<u><sub>s</sub></u>"],
    [
      [{ type: "text", text: "c", marks: [{ type: "font", attrs: { family: "times" } }, { type: "font_size", attrs: { size: 20 } }, { type: "text_color", attrs: { color: "#e05a47" } }, { type: "highlight", attrs: { color: "#fff27a" } }] }],
      `<mark style="background: #fff27a"><span style="font-family: 'Times New Roman', Times, serif; font-size: 20px; color: #e05a47">c</span></mark>`,
    ],
    [[{ type: "text", text: "site", marks: [{ type: "link", attrs: { href: "https://a.b" } }] }], "[site](https://a.b)"],
    [[{ type: "text", text: "mau", marks: [{ type: "link", attrs: { href: "javascript:x" } }] }], "mau"],
  ])("inline %j is %s", (content, expected) => {
    expect(noteToMarkdown({ title: "", blocks: [b("paragraph", {}, content as InlineContent[])] })).toBe(expected + "\n");
  });

  it("writes links with the current title and keeps a differing shown text as alias", () => {
    const resolveNoteTitle = () => "Nome novo";
    const plain = { type: "internal_link", targetNoteId: ID, targetNoteTitle: "Antigo" } as InlineContent;
    const aliased = { ...plain, displayText: "aqui" } as InlineContent;
    expect(noteToMarkdown({ title: "", blocks: [b("paragraph", {}, [plain, t(" "), aliased])], resolveNoteTitle })).toBe("[[Nome novo]] [[Nome novo|aqui]]\n");
    expect(wikiLinkText(ID, "A|B", "A|B", undefined, () => undefined)).toBe("[[A-B]]");
    expect(wikiLinkText(ID, "Nota", "Nota", undefined, () => "Pasta/Nota")).toBe("[[Pasta/Nota|Nota]]");
  });

  it("rewrites link chips of text content and leaves other markup", () => {
    const html = `<b>veja</b> <span class="wikilink-chip" data-note-id="${ID}" data-title="Mapa" data-display-text="o mapa">🔗 o mapa</span>`;
    expect(noteToMarkdown({ title: "", blocks: [b("paragraph", {}, html)] })).toBe("<b>veja</b> [[Mapa|o mapa]]\n");
  });
});

describe("plain-text writer", () => {
  it("skips the title line when the first block is that heading; shows images and rules", () => {
    const blocks = [b("heading", { level: 1 }, [t("Diário")]), b("image", { file: "abc.png" }, ""), b("divider", {}, ""), b("task_item", {}, [t("x")])];
    expect(noteToPlainText("Diário", blocks)).toBe(`Diário\n\n[Imagem]\n\n${"-".repeat(40)}\n\n[ ] x\n`);
    expect(noteToPlainText("Outro", [b("paragraph", {}, "texto [[Alvo|mostrado]]")])).toBe(`Outro\n${"=".repeat(40)}\n\ntexto mostrado\n`);
  });
});

describe("Markdown reader", () => {
  it("reads title from the first heading, hashtags, and one block per line", () => {
    const note = markdownToNote("# Título\r\nTexto #tag\r\n", "arquivo");
    expect([note.title, note.tags]).toEqual(["Título", ["tag"]]);
    expect(shape(note.blocks)).toEqual([
      { type: "heading", properties: { level: 1 }, content: [t("Título")] },
      { type: "paragraph", properties: {}, content: [t("Texto #tag")] },
    ]);
  });

  it("reads front matter keys into title, tags and typed properties; a bad front matter is dropped", () => {
    const note = markdownToNote("---\ntitle: 7\ntags: [a, 2]\nativo: true\nnivel: 3\n---\n# Cabeça\n");
    expect(note.title).toBe("Cabeça");
    expect(note.tags).toEqual(["a", "2"]);
    expect(note.properties).toEqual([
      { key: "title", type: "number", value: "7" },
      { key: "ativo", type: "boolean", value: "true" },
      { key: "nivel", type: "number", value: "3" },
    ]);
    expect(markdownToNote("---\n: [\n---\ncorpo").blocks.map((x) => x.content)).toEqual([[t("corpo")]]);
    expect(markdownToNote("---\nsem fim").blocks[0].type).toBe("divider");
  });

  it("reads every block construct", () => {
    const md = ["> [!caution] perigo", "> na ponte", "", "> citação", ">colado", "- [ ] ", "- [X] feito", "  1. dois", "    * fundo", "  + raso", "\t- tab", "***", "```js", "let a;", "", "```", "```", "aberto"].join("\n");
    expect(shape(markdownToNote(md).blocks)).toEqual([
      { type: "callout", properties: { variant: "danger" }, content: [t("perigo\nna ponte")] },
      { type: "blockquote", properties: {}, content: [t("citação")] },
      { type: "paragraph", properties: {}, content: [t(">colado")] },
      { type: "bullet_list_item", properties: {}, content: [t("[ ]")] },
      { type: "task_item", properties: { checked: true }, content: [t("feito")] },
      { type: "ordered_list_item", properties: { order: 1, indent: 1 }, content: [t("dois")] },
      { type: "bullet_list_item", properties: { indent: 2 }, content: [t("fundo")] },
      { type: "bullet_list_item", properties: { indent: 1 }, content: [t("raso")] },
      { type: "bullet_list_item", properties: { indent: 2 }, content: [t("tab")] },
      { type: "divider", properties: {}, content: "" },
      { type: "code_block", properties: { language: "js" }, content: "let a;\n" },
      { type: "code_block", properties: { language: "text" }, content: "aberto" },
    ]);
  });

  it("tracks list depth by indentation width", () => {
    const depths = markdownToNote("  - a\n    - b\n  - c").blocks.map((x) => x.properties.indent ?? 0);
    expect(depths).toEqual([0, 1, 0]);
  });

  it.each([
    ["snake_case_name", [t("snake_case_name")]],
    ["****quatro****", [t("****quatro****")]],
    ["**forte** e *it* e ___ambos___", [t("forte", "bold"), t(" e "), t("it", "italic"), t(" e "), t("ambos", "bold", "italic")]],
    ["~~x~~ ~ ~~ y", [t("x", "strike"), t(" ~ ~~ y")]],
    ["`` a`b `` \\*lit\\*", [t("a`b", "code"), t(" *lit*")]],
    ["[[**nome**|x]] [a](b)", [t("[[**nome**|x]] [a](b)")]],
    ["<u>sub<b>b</b></u><span>nada</span>", [t("sub", "underline"), t("b", "bold", "underline"), t("nada")]],
    ["<mark>m</mark><x>y</x>", [{ type: "text", text: "m", marks: [{ type: "highlight", attrs: { color: "#fff27a" } }] }, t("<x>y</x>")]],
    [
      `<span style="font-family: 'Times New Roman', Times, serif; font-size: 20px; color: #E05A47">c</span>`,
      [{ type: "text", text: "c", marks: [{ type: "text_color", attrs: { color: "#e05a47" } }, { type: "font", attrs: { family: "times" } }, { type: "font_size", attrs: { size: 20 } }] }],
    ],
  ])("inline %j", (text, expected) => {
    expect(markdownInline(text)).toEqual(expected);
  });

  it("reads back what the writer wrote", () => {
    const blocks = [
      b("heading", { level: 2 }, [t("Cena")]),
      b("paragraph", {}, [t("a "), t("b", "bold", "italic"), t(" "), t("c", "code"), t(" "), { type: "text", text: "d", marks: [{ type: "highlight", attrs: { color: "#b5f2c5" } }] }]),
      b("task_item", { checked: false, indent: 1 }, [t("x")]),
      b("ordered_list_item", { order: 4 }, [t("y")]),
    ];
    const back = markdownToNote(noteToMarkdown({ title: "", blocks }));
    expect(shape(back.blocks)).toEqual(shape(blocks).map((x) => (x.type === "task_item" ? { ...x, properties: { checked: false } } : x)));
  });
});

describe("plain-text reader and link resolution", () => {
  it("takes a short first line as title only under the default name", () => {
    const note = plainTextToNote("- item\r\n\r\nCurta\n[x] feito\n3. três");
    expect(note.title).toBe("Curta");
    expect(shape(note.blocks).map((x) => [x.type, x.properties])).toEqual([
      ["bullet_list_item", {}],
      ["paragraph", {}],
      ["task_item", { checked: true }],
      ["ordered_list_item", { order: 3 }],
    ]);
    expect(plainTextToNote("Curta", "arquivo").title).toBe("arquivo");
    expect(shape(plainTextToNote("").blocks)).toEqual([{ type: "paragraph", properties: {}, content: "" }]);
  });

  it("turns wiki links naming existing notes into links and leaves code and unknown targets", () => {
    const lookup = (name: string) => (name.toLowerCase() === "mapa" ? { id: ID, title: "Mapa" } : undefined);
    const blocks = resolveWikiLinks(
      [
        b("paragraph", {}, [t("ver [[mapa|aqui]] e [[x]]", "bold")]),
        b("code_block", {}, [t("[[mapa]]")]),
        b("paragraph", {}, "[[mapa]]"),
      ],
      lookup,
    );
    expect(blocks[0].content).toEqual([
      t("ver ", "bold"),
      { type: "internal_link", targetNoteId: ID, targetNoteTitle: "Mapa", displayText: "aqui" },
      t(" e [[x]]", "bold"),
    ]);
    expect(blocks[1].content).toEqual([t("[[mapa]]")]);
    expect(blocks[2].content).toBe(`<span class="wikilink-chip" data-note-id="${ID}" data-title="Mapa" data-display-text="Mapa">🔗 Mapa</span>`);
  });
});

describe("export then import", () => {
  const m = (type: string, attrs?: Record<string, unknown>) => (attrs ? { type, attrs } : { type });
  const fixture = {
    title: "Diário da Sessão 12",
    tags: ["sessão", "ação", "npc-importante"],
    properties: [
      { key: "Nível", type: "number", value: "3" },
      { key: "Vivo", type: "boolean", value: "true" },
      { key: "Local", type: "text", value: "Vila de São Brás" },
    ],
    blocks: [
      b("heading", { level: 2 }, [t("Chegada à vila")]),
      b("paragraph", {}, [
        t("Iolanda "),
        { type: "text", text: "negociou", marks: [m("bold"), m("italic")] },
        t(" com o "),
        { type: "text", text: "guarda", marks: [m("strike"), m("underline")] },
        t(", "),
        { type: "text", text: "vermelho", marks: [m("text_color", { color: "#e05a47" }), m("highlight", { color: "#fff27a" })] },
        t(" e "),
        { type: "text", text: "grande", marks: [m("font", { family: "georgia" }), m("font_size", { size: 24 })] },
        t(" H"),
        { type: "text", text: "2", marks: [m("subscript")] },
        t("O x"),
        { type: "text", text: "2", marks: [m("superscript")] },
        t(" "),
        { type: "text", text: "#código", marks: [m("code")] },
        t(" #ação"),
      ]),
      b("bullet_list_item", {}, [t("espada")]),
      b("bullet_list_item", { indent: 1 }, [t("bainha")]),
      b("ordered_list_item", { order: 1 }, [t("primeiro")]),
      b("ordered_list_item", { order: 2 }, [t("segundo")]),
      b("task_item", { checked: true }, [t("pagar a taverna")]),
      b("task_item", { checked: false }, [t("achar o mapa")]),
      b("code_block", { language: "js" }, [t("const cor = '#ff0000'; // #não")]),
      b("callout", { variant: "warning" }, [t("Cuidado com a ponte\nela cai")]),
      b("blockquote", {}, [t("— disse o bardo\nduas vezes")]),
      b("divider", {}, ""),
      b("image", { file: IMG, alt: "mapa da vila" }, ""),
      b("paragraph", {}, [t("Veja "), { type: "internal_link", targetNoteId: ID, targetNoteTitle: "Taverna", displayText: "a taverna" }]),
    ] as Block[],
  };

  it("keeps the tags, properties and the shape of every block type", () => {
    const back = markdownToNote(noteToMarkdown(fixture), "arquivo");
    expect(back.title).toBe(fixture.title);
    expect(back.tags).toEqual(fixture.tags);
    expect(back.properties).toEqual(fixture.properties);
    expect(back.blocks.map(({ type, properties }) => ({ type, properties }))).toEqual(fixture.blocks.map(({ type, properties }) => ({ type, properties })));
    const [, paragraph] = back.blocks;
    expect(paragraph.content).toEqual(fixture.blocks[1].content);
    expect(back.blocks.find((x) => x.type === "callout")!.content).toEqual([t("Cuidado com a ponte\nela cai")]);
  });

  it.each([
    ["Texto #ação e #não, #dragão_velho e #npc-2", ["ação", "não", "dragão_velho", "npc-2"]],
    ['<span style="color: #e05a47">vermelho</span> <mark style="background: #fff27a">x</mark>', []],
    ["`#dentro` fora #fora", ["fora"]],
    ["```\n#nao\n```\n#sim", ["sim"]],
    ["a#b [[Nota#seção]] #ok", ["ok"]],
  ])("hashtags in %j", (body, tags) => {
    expect(markdownToNote(body).tags).toEqual(tags);
  });
});
