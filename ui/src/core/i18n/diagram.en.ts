// English texts of the diagram tab, and the program's diagram sentences.
// diagram.ru.ts holds the same keys.
export const diagramEn: Record<string, string> = {
  "said.diagramTooLarge": "this schema holds {{tables}} tables and a diagram carries {{most}}",
  "said.noDiagramDuty": "this driver declares no relationships between tables",
  "diagram.title": "{{schema}} — diagram",
  "diagram.tables": "{{count, count}} tables",
  "diagram.tablesOne": "{{count, count}} table",
  "diagram.keys": "{{count, count}} foreign keys",
  "diagram.keysOne": "{{count, count}} foreign key",
  "diagram.export": "Export",
  "diagram.reading": "Reading the schema…",
  "diagram.empty": "This schema holds no tables.",
  "diagram.noSchema": "This tab names no schema.",
  "diagram.foot":
    "Every line is a foreign key the server records. A schema with no tables says so instead of drawing nothing.",
  "diagram.box": "Table {{name}}",
  "diagram.stub": "{{name}}, a table of another schema",
};
