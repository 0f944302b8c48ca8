// The door page: what a browser on another machine opens at this machine's
// sharing address. Without a token it shows the pairing form; with one it
// boots the whole workspace over the door client. The form is drawn with
// plain elements and no inline script or style, since the door sends the
// program's own content policy.
import "../core/shared";
import "../styles/door.css";
import { boot } from "../app/main";
import { dismissSplash } from "../app/splash";
import { storageSet } from "../core/storage/index";
import { setupI18n, t } from "../core/i18n/index";
import { doorToken } from "../core/ipc";

const TOKEN_KEY = "quorvantel.door.token";
const KNOWN = ["nothing_offered", "expired", "wrong_code", "name_too_long", "unknown"] as const;

type Outcome = { token: string } | { refused: string };

/** What the sharing server's answer to a pairing means for this page. */
export async function readPairing(res: Response): Promise<Outcome> {
  const body = (await res.json().catch(() => null)) as Record<string, unknown> | null;
  if (!res.ok) {
    const code = body && typeof body.refused === "string" ? body.refused : "";
    return { refused: (KNOWN as readonly string[]).includes(code) ? code : "unknown" };
  }
  if (body && typeof body.id === "string" && typeof body.token === "string") return { token: body.token };
  return { refused: "unknown" };
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function field(label: string, input: HTMLInputElement, code: boolean): HTMLLabelElement {
  const box = element("label", "quorvantel-door-field");
  const name = element("span", "quorvantel-door-name", label);
  input.className = "quorvantel-door-input" + (code ? " is-code" : "");
  box.append(name, input);
  return box;
}

function drawForm(root: HTMLElement): void {
  const main = element("main", "quorvantel-door");
  const form = document.createElement("form");
  form.className = "quorvantel-door";
  const code = document.createElement("input");
  code.inputMode = "numeric";
  code.autocomplete = "off";
  const name = document.createElement("input");
  name.placeholder = t("door.called");
  const press = element("button", "quorvantel-door-press", t("door.pair"));
  press.type = "submit";
  const said = element("p", "quorvantel-door-said");
  said.setAttribute("role", "status");
  const refused = element("p", "quorvantel-door-refused");
  refused.setAttribute("role", "alert");
  let out = false;
  let paired = false;
  const settle = () => {
    press.disabled = out || paired || code.value.trim() === "";
  };
  code.addEventListener("input", settle);
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    if (press.disabled) return;
    const called = name.value.trim() || t("door.called").trim() || "a browser";
    out = true;
    refused.textContent = "";
    settle();
    void fetch("/pair", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ code: code.value.trim(), name: called }),
    })
      .then(readPairing, () => ({ refused: "unreachable" }) as Outcome)
      .then((outcome) => {
        out = false;
        if ("token" in outcome) {
          paired = true;
          storageSet(TOKEN_KEY, outcome.token);
          said.textContent = t("door.paired");
          settle();
          window.location.reload();
          return;
        }
        refused.textContent = t(`door.refused.${outcome.refused}`);
        settle();
      });
  });
  form.append(
    element("h1", "quorvantel-door-title", t("door.title")),
    element("p", "quorvantel-door-about", t("door.about")),
    field(t("door.code"), code, true),
    field(t("door.name"), name, false),
    element("p", "quorvantel-door-about", t("door.nameAbout")),
    press,
    said,
    refused,
  );
  main.append(form);
  root.append(main);
  settle();
}

const root = document.getElementById("root");
if (!root) {
  document.body.textContent = "Quorvantel failed to mount: #root is missing";
  dismissSplash();
} else if (doorToken()) {
  void boot(root).finally(() => dismissSplash());
} else {
  void setupI18n("en").then(() => {
    dismissSplash();
    drawForm(root);
  });
}
