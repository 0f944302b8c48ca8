// The console's SQL colouring from the grammar of the chosen kind.
import { tagHighlighter, tags } from "@lezer/highlight";

/**
 * The grammar's tokens drawn in the theme's SQL colours: classes only, whose
 * colours the style sheet takes from the colour roles, so that they follow
 * the scheme and any theme and no style is written into the page. A quoted
 * name is a name, not a string; what no rule names stays in the text colour.
 */
export const sqlHighlighter = tagHighlighter([
  { tag: [tags.keyword, tags.bool, tags.null, tags.typeName], class: "cm-quorvantel-sql-keyword" },
  { tag: tags.string, class: "cm-quorvantel-sql-string" },
  { tag: tags.special(tags.string), class: "cm-quorvantel-sql-name" },
  { tag: tags.number, class: "cm-quorvantel-sql-number" },
  { tag: tags.comment, class: "cm-quorvantel-sql-comment" },
]);
