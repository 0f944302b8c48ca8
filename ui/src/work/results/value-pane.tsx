// The value pane: the selected cell's value with null and empty told apart,
// JSON and XML laid out, bytes dumped or drawn as the picture they hold, and,
// when the cell may be edited, a box whose value is set when it loses focus.
import { useEffect, useMemo, useRef, useState } from "react";
import { t as translate, tCount, useT } from "../../core/i18n/index";
import { Button, Switch } from "../../ui/blocks";
import { useWork } from "../state";
import { refusalNotes } from "./edit-view";
import { fromTextBox, hexDump, readPicture, valueView, type Picture } from "./value";

export function ValuePane({
  surface,
  order,
  rowsView,
}: {
  surface: string;
  order: number[] | undefined;
  rowsView: boolean;
}) {
  const t = useT();
  const w = useWork();
  const st = w.surfaces.state(surface);
  const head = st.selection?.head;
  const column = head ? st.columns[head.column] : undefined;
  const row = head ? (order ? order[head.row] : head.row) : undefined;
  return (
    <aside className="quorvantel-value" aria-label={t("value.head")}>
      <h3>{t("value.head")}</h3>
      {head && column && row !== undefined && w.surfaces.buffer(surface).rowAt(row) ? (
        <>
          <p className="quorvantel-advice">
            <strong>{column.name}</strong> {t("value.where", { type: column.typeName, row: head.row + 1 })}
          </p>
          <CellValue
            key={`${row}:${head.column}`}
            surface={surface}
            row={row}
            column={head.column}
            cls={column.class}
            typeName={column.typeName}
            dbKind={st.source?.kind ?? ""}
            rowsView={rowsView}
          />
        </>
      ) : (
        <p className="quorvantel-advice">{t("value.none")}</p>
      )}
    </aside>
  );
}

function CellValue({
  surface,
  row,
  column,
  cls,
  typeName,
  dbKind,
  rowsView,
}: {
  surface: string;
  row: number;
  column: number;
  cls: string;
  typeName: string;
  dbKind: string;
  rowsView: boolean;
}) {
  const t = useT();
  const w = useWork();
  const value = w.editing.shown(surface, row, column);
  const v = useMemo(() => valueView(value, cls, typeName, dbKind), [value, cls, typeName, dbKind]);
  const refusal = w.editing.cellRefusal(surface, row, column);
  const pendingExpression = !!w.surfaces.pending(surface).at(row, column)?.expression;
  const [expression, setExpression] = useState(pendingExpression);
  const box = useRef<HTMLTextAreaElement>(null);
  // A cell cut at the grid's display limit holds only the start of its
  // value: what is drawn and counted here is that start, not the value.
  const whole = w.surfaces.buffer(surface).truncatedAt(row, column);
  const cut = whole !== undefined && <p className="quorvantel-advice">{t("value.cut", { count: whole })}</p>;
  if (v.kind === "binary")
    return (
      <>
        {cut}
        <Bytes bytes={v.bytes} how={v.how} cut={whole !== undefined} />
      </>
    );
  const shown = v.kind === "text" ? v.text : "";
  const sentence = v.kind === "null" ? t("value.null") : v.kind === "empty" ? t("value.empty") : undefined;
  if (refusal) {
    // The notes under the body may already say why: the panel says it once.
    const why = translate(refusal.key, refusal.params);
    const noted = refusalNotes(w, surface, rowsView).some((n) => n.text === why);
    return (
      <>
        {cut}
        {sentence ? <p className="is-muted">{sentence}</p> : <pre className="quorvantel-value-text">{shown}</pre>}
        {!noted && <p className="quorvantel-advice">{why}</p>}
      </>
    );
  }
  const set = (text: string | null, asExpression = expression) =>
    void w.editing.edit(surface, row, column, text, asExpression);
  // The box that edits holds the value as it is: the laid-out reading of JSON
  // and XML is for the eye only, since writing it back would write that
  // reading (numbers past double precision rounded, repeated keys dropped,
  // blanks added between XML tags) instead of what the person changed.
  const raw = v.kind === "text" ? (value ?? "") : "";
  return (
    <>
      {cut}
      {sentence && <p className="is-muted">{sentence}</p>}
      <textarea
        ref={box}
        key={value ?? "\u0000null"}
        className="quorvantel-value-box is-mono"
        aria-label={t("value.box")}
        defaultValue={raw}
        rows={8}
        onBlur={(e) => {
          const next = fromTextBox(e.currentTarget.value, raw);
          if (next !== undefined) set(next);
        }}
      />
      <div className="quorvantel-value-actions">
        <Button small onClick={() => set(null, false)}>
          {t("value.setNull")}
        </Button>
        <Button small onClick={() => set("", false)}>
          {t("value.emptyString")}
        </Button>
      </div>
      <Switch
        checked={expression}
        label={t("value.asExpression")}
        onChange={(on) => {
          setExpression(on);
          // A value already set takes the new reading at once.
          const typed = fromTextBox(box.current?.value ?? raw, raw);
          if (typed !== undefined || w.surfaces.pending(surface).at(row, column)) set(typed ?? raw, on);
        }}
      />
      {expression && <p className="quorvantel-advice">{t("value.expressionNote")}</p>}
    </>
  );
}

/**
 * Bytes: the picture they hold when it is small enough to draw, else (or on
 * request) the dump. Bytes cut at the display limit are the start of a
 * picture, which no decoder draws: they are said to be cut and dumped. A
 * picture the browser will not draw is said so, and dumped.
 */
function Bytes({ bytes, how, cut }: { bytes: Uint8Array; how: string; cut: boolean }) {
  const t = useT();
  const picture = useMemo(() => readPicture(bytes), [bytes]);
  const [asBytes, setAsBytes] = useState(false);
  const [undrawn, setUndrawn] = useState(false);
  const drawable = !!picture?.drawable && !cut && !undrawn;
  const drawn = drawable && !asBytes;
  const dump = useMemo(() => (drawn ? undefined : hexDump(bytes)), [bytes, drawn]);
  const count = bytes.length;
  return (
    <>
      <p className="quorvantel-advice">{t(`value.${how}`)}</p>
      {picture &&
        (cut ? (
          <p className="quorvantel-advice">{t("value.imageCut", { format: picture.format, count })}</p>
        ) : undrawn ? (
          <p className="quorvantel-advice">{t("value.undrawable", { format: picture.format, count })}</p>
        ) : (
          <p className="quorvantel-value-actions">
            <span>{tCount("value.image", count, { format: picture.format })}</span>
            {drawable ? (
              <Button small onClick={() => setAsBytes(!asBytes)}>
                {t(asBytes ? "value.showPicture" : "value.showBytes")}
              </Button>
            ) : (
              <span className="quorvantel-advice">{t("value.tooLarge")}</span>
            )}
          </p>
        ))}
      {drawn && picture ? (
        <PictureView bytes={bytes} picture={picture} failed={() => setUndrawn(true)} />
      ) : (
        dump && (
          <>
            <pre className="quorvantel-value-text">{dump.lines.join("\n")}</pre>
            {dump.more > 0 && <p className="quorvantel-advice">{tCount("value.more", dump.more)}</p>}
          </>
        )
      )}
      <p className="quorvantel-advice">{cut ? t("value.bytesCut", { count }) : tCount("value.bytes", count)}</p>
    </>
  );
}

/**
 * Draws the picture into a canvas from the decoded bytes: nothing is loaded
 * through an address, so the page's policy on images is never asked.
 */
function PictureView({ bytes, picture, failed }: { bytes: Uint8Array; picture: Picture; failed: () => void }) {
  const t = useT();
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    let gone = false;
    createImageBitmap(new Blob([bytes.slice().buffer], { type: picture.mime })).then(
      (image) => {
        const c = canvas.current;
        if (!gone && c) {
          c.width = image.width;
          c.height = image.height;
          c.getContext("2d")?.drawImage(image, 0, 0);
        }
        image.close();
      },
      () => !gone && failed(),
    );
    return () => void (gone = true);
  }, [bytes, picture.mime]);
  return <canvas ref={canvas} className="quorvantel-value-picture" role="img" aria-label={t("value.picture")} />;
}
