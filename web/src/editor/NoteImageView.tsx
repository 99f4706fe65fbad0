// The editor's view of a picture in a note, with its menu.
import { NodeViewWrapper, type NodeViewProps } from "@tiptap/react";
import { Check } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, sendAppEvent, useAppEvent } from "../bridge/events";
import { useAppStore } from "../store/appStore";
import { isImageReferenceText, noteImageUrl, saveNoteImageAs } from "./images";

const SIZES = [25, 50, 75, 100];
export const ALT_MAX = 500;

export function NoteImageView({ node, editor, selected, updateAttributes, deleteNode }: NodeViewProps) {
  const file = node.attrs.file as string | null;
  const width = Number(node.attrs.width) || 100;
  const alt = (node.attrs.alt as string) ?? "";
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!spaceId || !isImageReferenceText(file)) {
      setFailed(true);
      return;
    }
    let live = true;
    setFailed(false);
    noteImageUrl(spaceId, file).then(
      (url) => live && setSrc(url),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [spaceId, file, attempt]);

  useAppEvent(AppEvents.imagesArrived, () => failed && setAttempt((n) => n + 1));

  useEffect(() => {
    if (!menu) return;
    const outside = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenu(null);
    };
    window.addEventListener("mousedown", outside, true);
    return () => window.removeEventListener("mousedown", outside, true);
  }, [menu]);

  useEffect(() => {
    if (!status) return;
    const t = setTimeout(() => setStatus(null), 3000);
    return () => clearTimeout(t);
  }, [status]);

  const zoom = () => src && sendAppEvent(AppEvents.zoomImage, { src, alt });
  const saveCopy = async () => {
    setMenu(null);
    if (!spaceId || !file) return;
    try {
      if (await saveNoteImageAs(spaceId, file, alt || "imagem")) setStatus("Imagem salva.");
    } catch (e) {
      setStatus(errorMessageOr(e, "Não foi possível salvar a imagem."));
    }
  };
  const describe = () => {
    setMenu(null);
    const answer = window.prompt("Descrição da imagem (aparece embaixo dela):", alt);
    if (answer === null) return;
    updateAttributes({ alt: Array.from(answer).slice(0, ALT_MAX).join("") });
  };

  return (
    <NodeViewWrapper as="figure" className="note-image" data-note-image="" data-drag-handle="">
      <div className={`note-image-box ${selected ? "is-selected" : ""}`} style={{ width: `${width}%`, maxWidth: "100%" }}>
        {src && !failed ? (
          <img
            src={src}
            alt={alt}
            draggable={false}
            style={{ width: "100%", height: "auto" }}
            onClick={zoom}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ x: e.clientX, y: e.clientY });
            }}
          />
        ) : (
          <div className="note-image-placeholder" style={{ height: 96, border: "1px dashed currentColor" }}>
            {failed ? "Imagem não encontrada" : "Carregando imagem..."}
          </div>
        )}
      </div>
      {alt ? <figcaption>{alt}</figcaption> : null}
      {status ? <div className="note-image-status">{status}</div> : null}
      {/* Drawn outside the editor: the editor's content keeps its layout to
          itself, which would place a fixed menu against it, not the window. */}
      {menu ? createPortal(
        <div ref={menuRef} role="menu" aria-label="Ações da imagem" className="popover" style={{ position: "fixed", left: menu.x, top: menu.y }}>
          <button type="button" role="menuitem" onClick={() => void saveCopy()}>
            Salvar imagem…
          </button>
          <button type="button" role="menuitem" onClick={() => (setMenu(null), zoom())}>
            Ampliar
          </button>
          {editor.isEditable ? (
            <>
              <div className="menu-header">Tamanho na nota</div>
              {SIZES.map((size) => (
                <button key={size} type="button" role="menuitemradio" aria-checked={size === width} onClick={() => (setMenu(null), updateAttributes({ width: size }))}>
                  {size === 100 ? "Largura toda" : `${size}%`}
                  {size === width ? <Check aria-hidden size={12} /> : null}
                </button>
              ))}
              <button type="button" role="menuitem" onClick={describe}>
                Descrição…
              </button>
              <button type="button" role="menuitem" onClick={() => (setMenu(null), deleteNode())}>
                Remover da nota
              </button>
            </>
          ) : null}
        </div>,
        document.body,
      ) : null}
    </NodeViewWrapper>
  );
}
