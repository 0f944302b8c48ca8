// The keymap page: every command with its chord, changed by pressing a new one.
import { useEffect, useRef, useState } from "react";
import { RotateCcw } from "lucide-react";
import type { Settings } from "../../bindings/types";
import { Button, Chip } from "../../ui/blocks";
import { DEFAULT_KEYS, DEFINITIONS, editorKeys, keymapInForce, showChord } from "../../ui/commands";
import { chordOf, chordOwner } from "./settings-rows";
import { Translate, Write, platform } from "./settings-base";

export function keymapRows(t: Translate, keymap: Record<string, string>) {
  const inForce = keymapInForce(keymap);
  const editor = editorKeys(platform);
  // Every command of the table once, in table order, then the editor's own.
  const ids = [...new Set([...DEFINITIONS.map((d) => d.id), ...Object.keys(DEFAULT_KEYS), ...Object.keys(editor)])];
  return ids.map((id) => {
    const own = inForce[id];
    const chord = own ?? editor[id];
    return {
      id,
      label: t(`menu.entry.${id}`),
      chord,
      editorOwn: own === undefined && editor[id] !== undefined,
      changed: id in keymap,
    };
  });
}

export function KeymapPage({ settings, write, t }: { settings: Settings; write: Write; t: Translate }) {
  const keymap = settings.keymap ?? {};
  const rows = keymapRows(t, keymap);
  const [recording, setRecording] = useState<string | undefined>();
  const [conflict, setConflict] = useState<string | undefined>();
  const latest = useRef({ settings, recording });
  latest.current = { settings, recording };
  const store = (id: string, chord: string | undefined) => {
    const next = { ...keymap };
    if (chord === undefined) delete next[id];
    else next[id] = chord;
    void write({ ...settings, keymap: next }, ["keymap"]);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const id = latest.current.recording;
      if (!id) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape") return setRecording(undefined);
      const map = latest.current.settings.keymap ?? {};
      if (e.key === "Backspace" || e.key === "Delete") {
        setRecording(undefined);
        return void write({ ...latest.current.settings, keymap: { ...map, [id]: "" } }, ["keymap"]);
      }
      const chord = chordOf(e, platform === "mac");
      if (!chord) return;
      // The editor's own keys of every platform are taken: the editor answers
      // to the other platform's redo too, and the settings may travel to a
      // machine of the other kind.
      const owner =
        chordOwner(chord, id, keymapInForce(map), editorKeys(platform)) ??
        chordOwner(chord, id, {}, editorKeys(platform === "mac" ? "linux" : "mac"));
      if (owner) return setConflict(t("sw.keymap.taken", { command: t(`menu.entry.${owner}`) }));
      setRecording(undefined);
      void write({ ...latest.current.settings, keymap: { ...map, [id]: chord } }, ["keymap"]);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [t]);
  return (
    <div className="quorvantel-keymap">
      <p>{t("sw.keymap.note")}</p>
      {conflict && (
        <p role="alert" className="quorvantel-field-error">
          {conflict}
        </p>
      )}
      <table>
        <thead>
          <tr>
            <th>{t("sw.keymap.command")}</th>
            <th>{t("sw.keymap.key")}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const shown = r.chord ? showChord(r.chord, platform) : t("sw.keymap.none");
            const isRecording = recording === r.id;
            const defaultChord = DEFAULT_KEYS[r.id] ?? editorKeys(platform)[r.id];
            return (
              <tr key={r.id} data-command={r.id}>
                <td>
                  {r.label}
                  {r.changed && <Chip tone="accent">{t("sw.keymap.changed")}</Chip>}
                </td>
                <td>
                  {r.changed && (
                    <Button
                      small
                      look="glyph"
                      icon={RotateCcw}
                      label={t("sw.keymap.back", {
                        chord: defaultChord ? showChord(defaultChord, platform) : t("sw.keymap.none"),
                        command: r.label,
                      })}
                      onClick={() => store(r.id, undefined)}
                    />
                  )}
                  {r.editorOwn && (
                    <span role="img" title={t("sw.keymap.editorOwn")} aria-label={t("sw.keymap.editorOwn")}>
                      ✎
                    </span>
                  )}
                  <button
                    type="button"
                    className="quorvantel-key-button"
                    aria-label={t("sw.keymap.change", {
                      chord: isRecording ? t("sw.keymap.press") : shown,
                      command: r.label,
                    })}
                    onClick={() => (setRecording(r.id), setConflict(undefined))}
                    onBlur={() => recording === r.id && setRecording(undefined)}
                  >
                    {isRecording ? t("sw.keymap.press") : shown}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {Object.keys(keymap).length > 0 && (
        <Button onClick={() => void write({ ...settings, keymap: {} }, ["keymap"])}>{t("sw.keymap.resetAll")}</Button>
      )}
    </div>
  );
}
