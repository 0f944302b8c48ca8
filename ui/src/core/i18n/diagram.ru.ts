// Russian texts of the diagram tab: the keys and placeholders of diagram.en.ts.
export const diagramRu: Record<string, string> = {
  "said.diagramTooLarge": "в этой схеме таблиц: {{tables}}, а диаграмма вмещает не больше {{most}}",
  "said.noDiagramDuty": "этот драйвер не сообщает о связях между таблицами",
  "diagram.title": "{{schema}} — диаграмма",
  "diagram.tables": "таблиц: {{count, count}}",
  "diagram.tablesOne": "{{count, count}} таблица",
  "diagram.keys": "внешних ключей: {{count, count}}",
  "diagram.keysOne": "{{count, count}} внешний ключ",
  "diagram.export": "Экспорт",
  "diagram.reading": "Читаем схему…",
  "diagram.empty": "В этой схеме нет таблиц.",
  "diagram.noSchema": "Эта вкладка не называет схему.",
  "diagram.foot":
    "Каждая линия — внешний ключ, записанный на сервере. Если в схеме нет таблиц, об этом сказано прямо, а не нарисована пустота.",
  "diagram.box": "Таблица {{name}}",
  "diagram.stub": "{{name}}, таблица другой схемы",
};
