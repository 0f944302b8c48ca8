// Projects in the main window: the picker in the toolbar and the dialog that
// makes, renames and removes them.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useAtomValue } from "jotai";
import { ChevronDown, FolderOpen, Pencil, Trash2, X } from "lucide-react";
import type { Project } from "../../bindings/types";
import { tCount, useT } from "../../core/i18n/index";
import { connectionsAtom, openProjectAtom, projectName, projectsAtom, shownProjectName } from "../../core/state/store";
import { Button, Chip, Menu, type MenuItem } from "../../ui/blocks";
import { badge, holdings } from "../connections";
import { Screens, projectsUiAtom } from "./screens-state";
import { consoleScriptAtom } from "../state/console";

export function ProjectPicker({ screens }: { screens: Screens }) {
  const t = useT();
  const projects = useAtomValue(projectsAtom);
  const open = useAtomValue(openProjectAtom);
  const [at, setAt] = useState<{ x: number; y: number } | undefined>();
  // The script the console has open, by its file's name.
  const script = useAtomValue(consoleScriptAtom);
  const b = badge(projects, open, script?.name);
  const name = projectName(projects, open);
  const hint = t("project.badgeHint", { name });
  const items: MenuItem[] = [
    ...projects.map((p) => ({
      id: `project:${p.id}`,
      label: shownProjectName(p),
      group: { id: "open", label: t("menu.group.open") },
      reason: p.id === open ? t("project.alreadyOpen") : undefined,
    })),
    { id: "projects.manage", label: t("palette.projects"), group: { id: "manage", label: t("menu.group.manage") } },
  ];
  return (
    <>
      <button
        type="button"
        className="quorvantel-picker quorvantel-project-picker"
        aria-haspopup="menu"
        aria-label={hint}
        title={hint}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setAt({ x: r.left, y: r.bottom });
        }}
      >
        <FolderOpen size={14} aria-hidden />
        <span title={t(b.key, b.params)}>{t(b.key, b.params)}</span>
        <ChevronDown size={14} aria-hidden />
      </button>
      {at && (
        <Menu
          at={at}
          label={t("project.title")}
          items={items}
          onClose={() => setAt(undefined)}
          onChoose={(id) => {
            setAt(undefined);
            if (id === "projects.manage") screens.projects.open();
            else if (id.startsWith("project:")) void screens.projects.askSwitch(id.slice("project:".length));
          }}
        />
      )}
    </>
  );
}

export function ProjectsDialog({ screens }: { screens: Screens }) {
  const t = useT();
  const ui = useAtomValue(projectsUiAtom);
  const projects = useAtomValue(projectsAtom);
  const open = useAtomValue(openProjectAtom);
  const connections = useAtomValue(connectionsAtom);
  const held = holdings(connections);
  const [renaming, setRenaming] = useState<string | undefined>();
  const [adding, setAdding] = useState("");
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (ui.dialogOpen && !d.open) (d.showModal(), void screens.projects.reload());
    else if (!ui.dialogOpen && d.open) d.close();
  }, [ui.dialogOpen]);
  const close = () => (setRenaming(undefined), screens.projects.close());
  return (
    <dialog
      ref={ref}
      className="quorvantel-dialog quorvantel-projects"
      aria-label={t("project.title")}
      onCancel={(e) => (e.preventDefault(), close())}
      onClick={(e) => e.target === ref.current && close()}
    >
      <header className="quorvantel-dialog-head">
        <h2>{t("project.title")}</h2>
        <span className="quorvantel-filler" />
        <Button look="glyph" icon={X} label={t("project.close")} onClick={close} />
      </header>
      <div className="quorvantel-dialog-body">
        <p className="is-muted">{t("project.owns")}</p>
        {ui.problem && (
          <p role="alert" className="is-bad">
            {ui.problem}
          </p>
        )}
        <ul className="quorvantel-project-list" aria-label={t("project.title")}>
          {projects.map((p) => (
            <li key={p.id} data-project={p.id}>
              {renaming === p.id ? (
                <RenameForm
                  project={p}
                  onDone={(name) => (
                    setRenaming(undefined),
                    name !== undefined && void screens.projects.save({ id: p.id, name })
                  )}
                />
              ) : (
                <>
                  <span className="quorvantel-project-name">{shownProjectName(p)}</span>
                  <span className="is-muted">{tCount("project.holds", held.get(p.id) ?? 0)}</span>
                  {p.id === open && <Chip tone="accent">{t("project.current")}</Chip>}
                  <span className="quorvantel-filler" />
                  {p.id !== open && (
                    <Button small onClick={() => void screens.projects.askSwitch(p.id)}>
                      {t("project.open")}
                    </Button>
                  )}
                  <Button small icon={Pencil} onClick={() => setRenaming(p.id)}>
                    {t("project.rename")}
                  </Button>
                  <Button
                    small
                    icon={Trash2}
                    disabled={p.id === "default"}
                    title={
                      p.id === "default"
                        ? t("project.cannotDeleteDefault")
                        : tCount("project.deleteWith", held.get(p.id) ?? 0)
                    }
                    onClick={() => void screens.projects.remove(p.id)}
                  >
                    {t("project.delete")}
                  </Button>
                </>
              )}
            </li>
          ))}
        </ul>
        {ui.question && (
          <div className="quorvantel-banner" role="alert">
            <p>{tCount("project.willClose", ui.question.sessions)}</p>
            <Button onClick={() => screens.projects.keep()}>{t("project.keep")}</Button>
            <Button look="primary" onClick={() => void screens.projects.confirmSwitch()}>
              {t("project.open")}
            </Button>
          </div>
        )}
      </div>
      <footer className="quorvantel-dialog-foot">
        <form
          className="quorvantel-project-add"
          onSubmit={(e) => {
            e.preventDefault();
            if (adding.trim() === "") return;
            void screens.projects.save({ id: "", name: adding.trim() });
            setAdding("");
          }}
        >
          <label className="quorvantel-field">
            {t("project.name")}
            <input value={adding} onChange={(e) => setAdding(e.target.value)} />
          </label>
          <Button type="submit" disabled={adding.trim() === ""}>
            {t("project.add")}
          </Button>
        </form>
        <span className="quorvantel-filler" />
        <Button onClick={close}>{t("project.close")}</Button>
      </footer>
    </dialog>
  );
}

export function RenameForm({ project, onDone }: { project: Project; onDone: (name: string | undefined) => void }) {
  const t = useT();
  const shown = shownProjectName(project);
  const [name, setName] = useState(shown);
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => (input.current?.focus(), input.current?.select()), []);
  return (
    <form
      className="quorvantel-project-rename"
      // The name as it was shown, left as it was, keeps the stored one.
      onSubmit={(e) => (e.preventDefault(), onDone(name === shown ? project.name : name))}
      onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), e.stopPropagation(), onDone(undefined))}
    >
      <label className="quorvantel-field">
        {t("project.name")}
        <input ref={input} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <Button type="submit">{t("project.rename")}</Button>
    </form>
  );
}
