import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { PollsDialog, type PollsDialogProps } from "./PollsDialog";
import type { PollDto, PollInputDto } from "./polls";

const SPACES = [
  { workspaceId: "w1", name: "Mesa de quinta-feira dos aventureiros da Costa da Espada", canManage: true },
  { workspaceId: "w2", name: "Outra mesa", canManage: false },
];

function poll(patch: Partial<PollDto> = {}): PollDto {
  return {
    id: "p1",
    workspaceId: "w1",
    creatorName: "Ana",
    title: "Qual sexta fica melhor?",
    description: "Traga\nos dados",
    kind: "DATES",
    multiple: false,
    options: [
      { id: "o1", label: "", date: "2026-11-06", time: "20:00" },
      { id: "o2", label: "", date: "2026-11-13", time: "" },
      { id: "o3", label: "", date: "2026-11-20", time: "" },
    ],
    deadlineDate: null,
    status: "OPEN",
    chosenOptionId: null,
    votes: [],
    canManage: true,
    canVote: true,
    myOptionIds: [],
    ...patch,
  };
}

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

function open(props: Partial<PollsDialogProps>) {
  const handlers = { onClose: vi.fn(), onChanged: vi.fn(), onCreateEvent: vi.fn() };
  const view = render(<PollsDialog spaces={SPACES} polls={[]} today="2026-11-02" {...handlers} {...props} />);
  return { ...handlers, ...view };
}

describe("polls dialog", () => {
  it("creates a dates poll with the two proposed dates and shows it from the answer", async () => {
    shell.on("db_create_poll", ({ workspaceId, payload }) => {
      const input = payload as PollInputDto;
      return poll({ id: "new", workspaceId: workspaceId as string, title: input.title, multiple: input.multiple, options: input.options.map((o, i) => ({ ...o, id: `n${i}` })) });
    });
    const { onChanged } = open({});
    fireEvent.click(screen.getByRole("button", { name: "Nova enquete" }));
    expect(screen.getByRole("dialog", { name: "Nova enquete" })).toBeTruthy();
    expect((screen.getByLabelText("Data da opção 1") as HTMLInputElement).value).toBe("2026-11-09");
    expect((screen.getByLabelText("Data da opção 2") as HTMLInputElement).value).toBe("2026-11-16");
    expect(screen.getByRole("button", { name: "Tirar a opção 1" })).toHaveProperty("disabled", true);
    const create = screen.getByRole("button", { name: "Criar a enquete" });
    expect(create).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("Hora da opção 2"), { target: { value: "19:30" } });
    fireEvent.click(screen.getByRole("button", { name: "Mais uma data" }));
    expect((screen.getByLabelText("Data da opção 3") as HTMLInputElement).value).toBe("2026-11-23");
    expect((screen.getByLabelText("Hora da opção 3") as HTMLInputElement).value).toBe("19:30");
    fireEvent.click(screen.getByRole("button", { name: "Tirar a opção 3" }));
    fireEvent.change(screen.getByLabelText("Pergunta"), { target: { value: "Qual sábado?" } });
    fireEvent.click(create);
    await screen.findByRole("heading", { name: "Qual sábado?" });
    expect(shell.callsOf("db_create_poll")).toEqual([
      {
        workspaceId: "w1",
        payload: {
          title: "Qual sábado?",
          description: "",
          kind: "DATES",
          multiple: true,
          deadlineDate: null,
          options: [
            { id: "", label: "", date: "2026-11-09", time: "" },
            { id: "", label: "", date: "2026-11-16", time: "19:30" },
          ],
        },
      },
    ]);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("keeps each kind's rows while switching, and keeps the typed question when saving fails", async () => {
    shell.on("db_create_poll", () => reject({ code: "VALIDATION_ERROR", message: "A enquete precisa de pelo menos duas opções." }));
    open({});
    fireEvent.click(screen.getByRole("button", { name: "Nova enquete" }));
    fireEvent.click(screen.getByRole("radio", { name: "Opções escritas" }));
    fireEvent.change(screen.getByLabelText("Opção 1"), { target: { value: "Ravenloft" } });
    expect(screen.getByText("Votar até (é nesse dia que a enquete aparece no calendário)")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Datas" }));
    expect((screen.getByLabelText("Data da opção 1") as HTMLInputElement).value).toBe("2026-11-09");
    fireEvent.click(screen.getByRole("radio", { name: "Opções escritas" }));
    expect((screen.getByLabelText("Opção 1") as HTMLInputElement).value).toBe("Ravenloft");
    fireEvent.change(screen.getByLabelText("Pergunta"), { target: { value: "Qual mesa?" } });
    fireEvent.click(screen.getByRole("button", { name: "Criar a enquete" }));
    await screen.findByText("A enquete precisa de pelo menos duas opções.");
    expect((shell.callsOf("db_create_poll")[0].payload as PollInputDto).options).toEqual([{ id: "", label: "Ravenloft", date: "", time: "" }]);
    expect((screen.getByLabelText("Pergunta") as HTMLInputElement).value).toBe("Qual mesa?");
  });

  it("lists polls with their space, state, votes and who still has to vote", () => {
    open({
      polls: [
        poll({ deadlineDate: "2026-11-05", votes: [{ voterName: "Bia", optionIds: ["o1"] }, { voterName: "Caio", optionIds: ["x"] }] }),
        poll({ id: "p2", workspaceId: "w2", title: "Fechada", status: "CLOSED", canVote: false, votes: [] }),
      ],
    });
    const lines = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(lines).toEqual([
      "Qual sexta fica melhor?Mesa de quinta-feira dos aventureiros da Costa da Espada · Aberta · 1 voto · vota até 05/11Falta o seu voto",
      "FechadaOutra mesa · Encerrada · 0 votos",
    ]);
  });

  it("votes, clears a single choice by clicking it again, and follows the stored vote", async () => {
    shell.on("db_vote_poll", ({ optionIds }) =>
      poll({ myOptionIds: optionIds as string[], votes: [{ voterName: "Eu", optionIds: optionIds as string[] }] }),
    );
    open({ polls: [poll()], initialPollId: "p1" });
    expect(screen.getByText("Perguntado por Ana · Aberta · uma opção só", { exact: false })).toBeTruthy();
    const vote = screen.getByRole("button", { name: "Votar" });
    const first = screen.getByRole("radio", { name: /sex\., 06\/11 às 20:00/ });
    fireEvent.click(first);
    expect(vote).toHaveProperty("disabled", false);
    fireEvent.click(first);
    expect((first as HTMLInputElement).checked).toBe(false);
    expect(vote).toHaveProperty("disabled", true);
    fireEvent.click(first);
    fireEvent.click(vote);
    await screen.findByText("Voto guardado: todos do espaço veem.");
    expect(shell.callsOf("db_vote_poll")).toEqual([{ workspaceId: "w1", pollId: "p1", optionIds: ["o1"] }]);
    expect(screen.getByRole("button", { name: "Trocar o voto" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Tirar meu voto" }));
    await screen.findByText("Voto tirado.");
    expect(shell.callsOf("db_vote_poll")[1].optionIds).toEqual([]);
    expect(screen.getByRole("button", { name: "Votar" })).toHaveProperty("disabled", true);
  });

  it("closes preset to the most voted option, then turns the chosen date into an event", async () => {
    const votes = [
      { voterName: "Ana", optionIds: ["o2"] },
      { voterName: "Bia", optionIds: ["o2", "o3"] },
      { voterName: "Caio", optionIds: ["o1", "o3"] },
      { voterName: "Duda", optionIds: ["o1", "o2", "o3"] },
    ];
    shell.on("db_set_poll_status", ({ closed, chosenOptionId }) =>
      poll({ multiple: true, votes, status: closed ? "CLOSED" : "OPEN", chosenOptionId: chosenOptionId as string, canVote: false }),
    );
    const { onCreateEvent } = open({ polls: [poll({ multiple: true, votes })], initialPollId: "p1" });
    fireEvent.click(screen.getByRole("button", { name: "Encerrar" }));
    const choice = screen.getByLabelText("Encerrar escolhendo") as HTMLSelectElement;
    expect(choice.value).toBe("o2");
    expect([...choice.options].map((o) => o.textContent)).toEqual([
      "Sem escolher uma opção",
      "sex., 06/11 às 20:00 (2)",
      "sex., 13/11 (3)",
      "sex., 20/11 (3)",
    ]);
    fireEvent.click(within(choice.closest(".poll-closing") as HTMLElement).getByRole("button", { name: "Encerrar" }));
    await screen.findByText("Enquete encerrada: ninguém vota mais.");
    expect(shell.callsOf("db_set_poll_status")).toEqual([{ workspaceId: "w1", pollId: "p1", closed: true, chosenOptionId: "o2", eventId: null }]);
    expect(screen.getByText("Escolhida")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Criar evento nesta data" }));
    expect(onCreateEvent).toHaveBeenCalledWith({
      workspaceId: "w1",
      date: "2026-11-13",
      time: "",
      title: "Qual sexta fica melhor?",
      description: "Traga\nos dados",
    });
  });

  it("shows a passed deadline without voting, and a poll deleted elsewhere", () => {
    const { rerender } = open({ polls: [poll({ deadlineDate: "2026-11-01", canVote: false, canManage: false })], initialPollId: "p1" });
    expect(screen.getByText(/O prazo acabou em 01\/11/)).toBeTruthy();
    expect(screen.queryByRole("radio")).toBeNull();
    expect(screen.queryByRole("button", { name: "Votar" })).toBeNull();
    rerender(<PollsDialog spaces={SPACES} polls={[]} today="2026-11-02" initialPollId="p1" onClose={() => {}} onChanged={() => {}} onCreateEvent={() => {}} />);
    expect(screen.getByText("Esta enquete foi apagada.")).toBeTruthy();
  });

  it("deletes after the confirmation and goes back to the list", async () => {
    shell.on("db_delete_poll", () => null);
    const { onChanged } = open({ polls: [poll()], initialPollId: "p1" });
    fireEvent.click(screen.getByRole("button", { name: "Apagar a enquete" }));
    fireEvent.click(screen.getByRole("button", { name: "Apagar para todos, com os votos" }));
    await screen.findByRole("dialog", { name: "Enquetes" });
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(shell.callsOf("db_delete_poll")).toEqual([{ workspaceId: "w1", pollId: "p1" }]);
  });

  it("closes on Escape and from outside", () => {
    const { onClose, container } = open({});
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.mouseDown(container.querySelector(".modal-cover") as Element);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
