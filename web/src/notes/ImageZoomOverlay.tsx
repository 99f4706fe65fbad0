import { useRef, useState } from "react";
import { AppEvents, useAppEvent } from "../bridge/events";
import { useFocusTrap } from "../lib/useFocusTrap";

export function ImageZoomOverlay() {
  const [image, setImage] = useState<{ src: string; alt: string } | null>(null);
  useAppEvent<{ src?: string; alt?: string }>(AppEvents.zoomImage, (detail) => {
    if (detail?.src) setImage({ src: detail.src, alt: detail.alt ?? "" });
  });
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog, !!image, () => setImage(null));
  if (!image) return null;
  return (
    <div
      ref={dialog}
      role="dialog"
      aria-modal="true"
      aria-label={image.alt ? `Imagem ampliada: ${image.alt}` : "Imagem ampliada"}
      className="image-zoom-overlay"
      onClick={() => setImage(null)}
    >
      <button type="button" className="image-zoom-close" onClick={() => setImage(null)}>
        Fechar
      </button>
      <img src={image.src} alt={image.alt} style={{ maxWidth: "100vw", maxHeight: "90vh" }} />
      {image.alt ? <p className="image-zoom-caption">{image.alt}</p> : null}
    </div>
  );
}
