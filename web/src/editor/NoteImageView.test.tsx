import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { BlockEditor } from "./BlockEditor";

vi.mock("./images", async (original) => ({ ...(await original<typeof import("./images")>()), noteImageUrl: async () => "blob:imagem" }));

afterEach(() => cleanup());

describe("picture menu", () => {
  it("opens outside the editor's content at the pointer, and its actions still reach the picture", async () => {
    resetAppStore();
    useAppStore.setState({ activeWorkspaceId: "w" });
    const file = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f.png";
    const view = render(
      <BlockEditor
        blocks={[
          { id: "blk_a", type: "paragraph", properties: {}, content: [{ type: "text", text: "Mapa" }] },
          { id: "blk_i", type: "image", properties: { file, width: 100 }, content: "" },
        ]}
        contentKey="k"
        editable
        showToolbar={false}
      />,
    );
    const img = await waitFor(() => {
      const shown = view.container.querySelector(".note-image img");
      if (!shown) throw new Error("the picture is not shown yet");
      return shown;
    });
    fireEvent.contextMenu(img, { clientX: 40, clientY: 60 });
    const menu = screen.getByRole("menu", { name: "Ações da imagem" });
    expect(view.container.querySelector(".block-editor-content")!.contains(menu)).toBe(false);
    expect([menu.style.position, menu.style.left, menu.style.top]).toEqual(["fixed", "40px", "60px"]);
    await act(async () => fireEvent.click(screen.getByRole("menuitemradio", { name: "50%" })));
    expect(screen.queryByRole("menu", { name: "Ações da imagem" })).toBeNull();
    expect((view.container.querySelector(".note-image-box") as HTMLElement).style.width).toBe("50%");
  });
});
