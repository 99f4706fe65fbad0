import { useEffect, useRef, useState, type ReactNode } from "react";
import type { Editor } from "@tiptap/core";
import {
  AlignCenter,
  AlignJustify,
  AlignLeft,
  AlignRight,
  Bold,
  Code,
  Highlighter,
  ImagePlus,
  IndentDecrease,
  IndentIncrease,
  Italic,
  List,
  ListChecks,
  ListOrdered,
  Minus,
  Palette,
  Quote,
  Strikethrough,
  Subscript as SubIcon,
  Superscript as SupIcon,
  Underline as UnderlineIcon,
  UnfoldVertical,
} from "lucide-react";
import { FONTS, fontCss } from "../blocks/vocabulary";

export const TEXT_COLORS = [
  ["#e05a47", "Vermelho"],
  ["#f08c3a", "Laranja"],
  ["#e5c03a", "Amarelo"],
  ["#4fb36b", "Verde"],
  ["#3aa6b9", "Azul-piscina"],
  ["#4a7fe0", "Azul"],
  ["#8b62e0", "Roxo"],
  ["#d65fa8", "Rosa"],
  ["#8c8577", "Cinza"],
] as const;
export const HIGHLIGHT_COLORS = [
  ["#fff27a", "Amarelo"],
  ["#ffb3c7", "Rosa"],
  ["#b5f2c5", "Verde"],
  ["#a8e8f5", "Azul"],
  ["#d4c4ff", "Lilás"],
  ["#ffc9a3", "Pêssego"],
] as const;
export const TEXT_SIZES = [10, 12, 14, 15, 16, 18, 20, 24, 28, 32, 40, 48];
const ALIGNMENTS = [
  ["left", "À esquerda", AlignLeft],
  ["center", "Centralizado", AlignCenter],
  ["right", "À direita", AlignRight],
  ["justify", "Justificado", AlignJustify],
] as const;
const LINE_HEIGHTS = [
  [1, "Simples (1,0)"],
  [1.15, "1,15"],
  [1.5, "1,5"],
  [2, "Duplo (2,0)"],
] as const;
const STYLES = [
  [0, "Texto normal", "Aa"],
  [1, "Título 1", "H1"],
  [2, "Título 2", "H2"],
  [3, "Título 3", "H3"],
] as const;
const FONT_GROUPS = ["Sans Serif", "Serif", "Monoespaçada", "Escrita à mão"] as const;

const keep = (e: React.MouseEvent) => e.preventDefault();

function Menu(props: { label: string; title?: string; button: ReactNode; children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    const esc = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("mousedown", away);
    window.addEventListener("keydown", esc);
    return () => {
      window.removeEventListener("mousedown", away);
      window.removeEventListener("keydown", esc);
    };
  }, [open]);
  return (
    <span className="toolbar-menu" ref={ref}>
      <button type="button" className="tool" aria-label={props.label} title={props.title ?? props.label} aria-expanded={open} onMouseDown={keep} onClick={() => setOpen(!open)}>
        {props.button}
      </button>
      {open ? (
        <div className="toolbar-dropdown" role="menu" aria-label={props.label}>
          {props.children(() => setOpen(false))}
        </div>
      ) : null}
    </span>
  );
}

function Toggle(props: { label: string; title?: string; active?: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`tool ${props.active ? "is-active" : ""}`}
      aria-label={props.label}
      aria-pressed={props.active}
      title={props.title ?? props.label}
      onMouseDown={keep}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

function SwatchMenu(props: {
  editor: Editor;
  label: string;
  mark: "textColor" | "highlight";
  colors: readonly (readonly [string, string])[];
  none: string;
  icon: ReactNode;
}) {
  const chain = () => props.editor.chain().focus();
  return (
    <Menu label={props.label} button={props.icon}>
      {(close) => (
        <div className="swatches">
          {props.colors.map(([value, name]) => (
            <button key={value} type="button" role="menuitem" aria-label={name} title={name} className="swatch" style={{ background: value }} onMouseDown={keep} onClick={() => (chain().setMark(props.mark, { color: value }).run(), close())} />
          ))}
          <button type="button" role="menuitem" onMouseDown={keep} onClick={() => (chain().unsetMark(props.mark).run(), close())}>
            {props.none}
          </button>
        </div>
      )}
    </Menu>
  );
}

export function Toolbar({ editor, onImages, imageError }: { editor: Editor; onImages?: (files: File[]) => void; imageError?: string | null }) {
  const [, force] = useState(0);
  const fileInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // Drawn again once per frame at most, after the keystroke's own work.
    let frame = 0;
    const update = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        force((n) => n + 1);
      });
    };
    editor.on("transaction", update);
    return () => {
      cancelAnimationFrame(frame);
      editor.off("transaction", update);
    };
  }, [editor]);

  const chain = () => editor.chain().focus();
  const headingLevel = [1, 2, 3].find((level) => editor.isActive("heading", { level })) ?? 0;
  const style = STYLES.find((s) => s[0] === headingLevel)!;
  const font = FONTS.find((f) => f.key === editor.getAttributes("fontFamily").family);
  const size = editor.getAttributes("fontSize").size as number | undefined;
  const color = editor.getAttributes("textColor").color as string | undefined;
  const block = editor.isActive("heading") ? editor.getAttributes("heading") : editor.getAttributes("paragraph");
  const alignment = ALIGNMENTS.find((a) => a[0] === (block.textAlign ?? "left")) ?? ALIGNMENTS[0];
  const AlignIcon = alignment[2];

  const wrapAsLink = () => {
    const { from, to, empty } = editor.state.selection;
    editor.commands.focus();
    if (empty) {
      editor.commands.insertContent("[[");
      return;
    }
    for (const [a, b] of [
      [from, to],
      [from + 1, to + 1],
    ]) {
      const view = editor.view;
      const handled = view.someProp("handleTextInput", (f) => f(view, a, b, "[", () => view.state.tr.insertText("[", a, b)));
      if (!handled) view.dispatch(view.state.tr.insertText("[", a, b));
    }
  };

  return (
    <div className="editor-toolbar" role="toolbar" aria-label="Formatação">
      <Menu label={`Estilo do texto: ${style[1]}`} button={<span className="tool-text">{style[1]}</span>}>
        {(close) => (
          <div role="group" aria-label="Estilos do texto">
            {STYLES.map(([level, label, short]) => (
              <button
                key={label}
                type="button"
                role="menuitem"
                onMouseDown={keep}
                onClick={() => {
                  if (level === 0) chain().setParagraph().run();
                  else chain().setHeading({ level }).run();
                  close();
                }}
              >
                <span className="menu-short">{short}</span> <span className={`style-sample style-${level}`}>{label}</span>
              </button>
            ))}
          </div>
        )}
      </Menu>
      <Menu label={`Fonte: ${font ? font.label : "Padrão"}`} title="Fonte" button={<span className="tool-text" style={font ? { fontFamily: font.css } : undefined}>{font ? font.label : "Fonte"}</span>}>
        {(close) => (
          <>
            <button type="button" role="menuitem" onMouseDown={keep} onClick={() => (chain().unsetMark("fontFamily").run(), close())}>
              Padrão do Norvo
            </button>
            {FONT_GROUPS.map((group) => (
              <div key={group} role="group" aria-label={group}>
                <div className="menu-group">{group}</div>
                {FONTS.filter((f) => f.group === group).map((f) => (
                  <button key={f.key} type="button" role="menuitem" style={{ fontFamily: fontCss(f.key) }} onMouseDown={keep} onClick={() => (chain().setMark("fontFamily", { family: f.key }).run(), close())}>
                    {f.label}
                  </button>
                ))}
              </div>
            ))}
          </>
        )}
      </Menu>
      <Menu label={`Tamanho: ${size ?? "padrão"}`} title="Tamanho do texto" button={<span className="tool-text">{size ?? "–"}</span>}>
        {(close) => (
          <>
            <button type="button" role="menuitem" onMouseDown={keep} onClick={() => (chain().unsetMark("fontSize").run(), close())}>
              Padrão
            </button>
            {TEXT_SIZES.map((s) => (
              <button key={s} type="button" role="menuitem" onMouseDown={keep} onClick={() => (chain().setMark("fontSize", { size: s }).run(), close())}>
                {s}
              </button>
            ))}
          </>
        )}
      </Menu>
      <span className="tool-separator" />
      <Toggle label="Negrito (Ctrl+B)" active={editor.isActive("bold")} onClick={() => chain().toggleBold().run()}>
        <Bold aria-hidden />
      </Toggle>
      <Toggle label="Itálico (Ctrl+I)" active={editor.isActive("italic")} onClick={() => chain().toggleItalic().run()}>
        <Italic aria-hidden />
      </Toggle>
      <Toggle label="Tachado" active={editor.isActive("strike")} onClick={() => chain().toggleStrike().run()}>
        <Strikethrough aria-hidden />
      </Toggle>
      <Toggle label="Sublinhado" title="Sublinhado (Ctrl+U)" active={editor.isActive("underline")} onClick={() => chain().toggleMark("underline").run()}>
        <UnderlineIcon aria-hidden />
      </Toggle>
      <SwatchMenu editor={editor} label="Cor do texto" mark="textColor" colors={TEXT_COLORS} none="Cor automática" icon={<Palette aria-hidden style={color ? { color } : undefined} />} />
      <SwatchMenu editor={editor} label="Marca-texto" mark="highlight" colors={HIGHLIGHT_COLORS} none="Sem marca-texto" icon={<Highlighter aria-hidden />} />
      <Toggle label="Sobrescrito" title="Sobrescrito (Ctrl+.)" active={editor.isActive("superscript")} onClick={() => chain().toggleMark("superscript").run()}>
        <SupIcon aria-hidden />
      </Toggle>
      <Toggle label="Subscrito" title="Subscrito (Ctrl+,)" active={editor.isActive("subscript")} onClick={() => chain().toggleMark("subscript").run()}>
        <SubIcon aria-hidden />
      </Toggle>
      <span className="tool-separator" />
      <Menu label="Alinhamento" button={<AlignIcon aria-hidden />}>
        {(close) =>
          ALIGNMENTS.map(([value, label, Icon]) => (
            <button key={value} type="button" role="menuitem" onMouseDown={keep} onClick={() => (chain().setTextAlign(value).run(), close())}>
              <Icon aria-hidden /> {label}
            </button>
          ))
        }
      </Menu>
      <Toggle label="Diminuir recuo" onClick={() => chain().changeIndent(-1).run()}>
        <IndentDecrease aria-hidden />
      </Toggle>
      <Toggle label="Aumentar recuo" onClick={() => chain().changeIndent(1).run()}>
        <IndentIncrease aria-hidden />
      </Toggle>
      <Menu label="Espaçamento entre linhas" button={<UnfoldVertical aria-hidden />}>
        {(close) => (
          <>
            <button type="button" role="menuitem" onMouseDown={keep} onClick={() => (chain().setLineHeight(null).run(), close())}>
              Padrão
            </button>
            {LINE_HEIGHTS.map(([value, label]) => (
              <button key={value} type="button" role="menuitem" onMouseDown={keep} onClick={() => (chain().setLineHeight(value).run(), close())}>
                {label}
              </button>
            ))}
          </>
        )}
      </Menu>
      <span className="tool-separator" />
      <Toggle label="Lista com Marcadores" active={editor.isActive("bulletList")} onClick={() => chain().toggleBulletList().run()}>
        <List aria-hidden />
      </Toggle>
      <Toggle label="Lista Numerada" active={editor.isActive("orderedList")} onClick={() => chain().toggleOrderedList().run()}>
        <ListOrdered aria-hidden />
      </Toggle>
      <Toggle label="Checklist Interativo" active={editor.isActive("taskList")} onClick={() => chain().toggleTaskList().run()}>
        <ListChecks aria-hidden />
      </Toggle>
      <span className="tool-separator" />
      <Toggle label="Bloco de Código" active={editor.isActive("codeBlock")} onClick={() => chain().toggleCodeBlock().run()}>
        <Code aria-hidden />
      </Toggle>
      <Toggle label="Citação" active={editor.isActive("blockquote")} onClick={() => chain().toggleBlockquote().run()}>
        <Quote aria-hidden />
      </Toggle>
      <Toggle label="Linha Divisória" onClick={() => chain().setHorizontalRule().run()}>
        <Minus aria-hidden />
      </Toggle>
      <button
        type="button"
        className="tool tool-text"
        aria-label="Link para nota"
        title="Link para nota (atalho: digite [[): transforma o texto selecionado em link"
        onMouseDown={keep}
        onClick={wrapAsLink}
      >
        [[
      </button>
      {onImages ? (
        <>
          <button
            type="button"
            className="tool"
            title="Imagem: escolher do computador (ou cole, ou arraste para a nota)"
            aria-label="Imagem"
            onMouseDown={keep}
            onClick={() => fileInput.current?.click()}
          >
            <ImagePlus aria-hidden />
          </button>
          <input
            ref={fileInput}
            type="file"
            hidden
            multiple
            accept="image/png,image/jpeg,image/gif,image/webp"
            aria-label="Colocar imagem"
            onChange={(e) => {
              const files = Array.from(e.target.files ?? []);
              e.target.value = "";
              if (files.length) onImages(files);
            }}
          />
        </>
      ) : null}
      {imageError ? (
        <span className="alert-line" role="alert">
          {imageError}
        </span>
      ) : null}
    </div>
  );
}
