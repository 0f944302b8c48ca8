// Окно выгрузки.
export const dumpRu: Record<string, string> = {
  "dump.title": "Выгрузка",
  "dump.node": "Воссоздаёт {{name}}: операторы создания и все строки.",
  "dump.choosing": "Выберите, куда записать файл…",
  "dump.starting": "Выгрузка начинается…",
  "dump.progress": "таблиц: {{tables, count}} из {{total, count}}, строк: {{rows, count}}, байт: {{bytes, count}}",
  "dump.cancelNote": "Если отменить сейчас, ничего не будет записано, а файл с таким именем, если он есть, останется прежним.",
  "dump.written": "Записано таблиц: {{tables, count}}, строк: {{rows, count}}, байт: {{bytes, count}}",
  "dump.cancelled": "Отменено после строк: {{count, count}}. Ничего не записано, а файл с таким именем, если он есть, остался прежним.",
  "dump.cancelledOne": "Отменено после одной строки. Ничего не записано, а файл с таким именем, если он есть, остался прежним.",
  "dump.failed": "Выгрузка не удалась: {{reason}}",
  "dump.cancel": "Отмена",
  "dump.close": "Закрыть",
};
