// Правка строк результата и панель значения: русские тексты ключей edit.en.ts.
export const editRu: Record<string, string> = {
  "edit.editable": "Можно править",
  "edit.readOnly": "Только чтение",
  "edit.unapplied": "Не применено: {{count, count}}",
  "edit.unappliedOne": "Не применена {{count, count}} правка",
  "edit.preview": "Просмотр",
  "edit.revert": "Отменить",
  "edit.apply": "Применить",
  "edit.applying": "Правки применяются…",
  "edit.previewTitle": "Что будет выполнено",
  "edit.previewWarning": "Этот текст только показан, а не выполнен. Значения передаются параметрами.",
  "edit.close": "Закрыть",
  "edit.writeAnyway": "Всё равно записать",
  "edit.writeAnywayNote": "Перезапишет то, что записал кто-то другой",
  "edit.written": "Записано строк: {{count, count}}",
  "edit.writtenOne": "Записана {{count, count}} строка",
  "edit.sessionGone": "Соединение, в котором сделаны эти правки, закрыто, поэтому записать их нельзя.",
  "edit.commandFailed": "сервер отказал: {{reason}}",
  "edit.box": "Новое значение {{column}}",
  "edit.failure.line": "Строка {{row}}: {{reason}}",
  "edit.failure.rejected": "сервер отказал: {{reason}}",
  "edit.failure.rowGone": "строки больше нет",
  "edit.failure.rowChanged": "строку изменил кто-то другой",
  "edit.failure.policyRefused": "политика защиты строк не разрешила запись",
  "edit.failure.tooManyRows": "одному ключу соответствует больше одной строки",
  "edit.failure.lockTimeout": "строка заблокирована кем-то другим",
  "edit.failure.transactionGone": "транзакция отброшена, и эта правка пропала вместе с ней",
  "edit.cell.fromTree":
    "Этот результат открыт из дерева, а не получен запуском, поэтому нет запроса, по которому можно понять, куда записать ячейку.",
  "edit.cell.notKnown":
    "Пока неизвестно, можно ли править этот результат: ответ не пришёл, и он не придёт, пока запрос не завершится.",
  "edit.cell.cut":
    "Значение {{column}} пришло обрезанным, поэтому ячейку нельзя править: сохранение записало бы укороченный текст поверх всего значения.",
  "edit.row.noneSelected": "Строка не выбрана, поэтому удалять нечего.",
  "edit.mark.edited": "изменено, ещё не применено",
  "edit.mark.draft": "новая строка, её ещё нет на сервере",
  "edit.mark.gone": "этой строки на сервере больше нет",
  "edit.refusal.notASelect": "Править можно только результат SELECT, а этот запрос — что-то другое.",
  "edit.refusal.manyStatements":
    "Выполнено больше одного запроса, поэтому неизвестно, какому из них принадлежит этот результат.",
  "edit.refusal.unparsed": "Запрос не удалось разобрать, поэтому устройство результата неизвестно.",
  "edit.refusal.noSource": "Запрос не читает ни одной таблицы, поэтому записывать некуда.",
  "edit.refusal.manySources":
    "Запрос читает больше одной таблицы, и строка здесь не принадлежит ни одной из них целиком.",
  "edit.refusal.hasJoin":
    "Использовано соединение таблиц, поэтому одна строка результата — на деле строки нескольких таблиц.",
  "edit.refusal.hasDistinct": "Использован DISTINCT, поэтому строка результата может означать несколько строк таблицы.",
  "edit.refusal.hasGrouping":
    "Использована группировка или агрегат, поэтому строка результата — сводка, а не строка таблицы.",
  "edit.refusal.hasSetOperation":
    "Использован UNION, INTERSECT или EXCEPT, поэтому строка могла прийти с любой стороны.",
  "edit.refusal.hasWith": "Использовано предложение WITH, и результат опирается уже не на одну таблицу.",
  "edit.refusal.hasSubquery": "В предложении FROM стоит подзапрос, поэтому это не строки таблицы.",
  "edit.refusal.hasOrderOrLimit":
    "Использован ORDER BY или LIMIT, а строки, прочитанные через них, обратно не записываются. Сортируйте в таблице результата.",
  "edit.refusal.hasLock": "Запрос сам берёт блокировку через FOR UPDATE или FOR SHARE, а запись взяла бы ещё одну.",
  "edit.refusal.sourceIsFunction": "Запрос читает из функции, а у функции нет строк, в которые можно записать.",
  "edit.refusal.computedColumns":
    "В результате есть вычисляемые столбцы, поэтому неизвестно, что значило бы записать такой столбец обратно.",
  "edit.refusal.ambiguousColumn":
    "Два столбца результата называются одинаково, поэтому неизвестно, в какой столбец {{detail}} записала бы правка.",
  "edit.refusal.manyRelations": "Столбцы этого результата взяты из нескольких отношений.",
  "edit.refusal.noKey":
    "У {{detail}} нет ни первичного ключа, ни уникального индекса, поэтому одну строку нельзя указать.",
  "edit.refusal.keyNotSelected": "Ключа {{detail}} нет в результате. Добавьте его столбцы в запрос.",
  "edit.refusal.notUpdatable":
    "В {{detail}} нельзя записывать вовсе: это представление или внешняя таблица без правила записи.",
  "edit.refusal.generated": "Этот столбец вычисляет база данных, поэтому его значение выводится, а не записывается.",
  "edit.refusal.identityAlways":
    "Это столбец идентификации, объявленный как ALWAYS, и значение ему назначает база данных.",
  "edit.refusal.noColumnPrivilege": "Нет права записывать в {{detail}}.",
  "edit.refusal.columnNotUpdatable": "В этот столбец представления записывать нельзя, хотя в другие его столбцы можно.",
  "edit.refusal.notInsertable":
    "{{detail}} не принимает новых строк: это представление или внешняя таблица без правила вставки.",
  "edit.refusal.notDeletable":
    "{{detail}} не допускает удаления: это представление или внешняя таблица без правила удаления.",
  "edit.refusal.noInsertPrivilege": "Нет права добавлять строки в {{detail}}.",
  "edit.refusal.noDeletePrivilege": "Нет права удалять строки из {{detail}}.",
  "edit.refusal.requiredNotSelected":
    "Новой строке нужно значение {{detail}}, а этого столбца нет в результате. Добавьте его в запрос.",
  "edit.refusal.driverCannotSay":
    "Этот драйвер не может сказать, из какой таблицы пришёл столбец результата, поэтому не может сказать, можно ли здесь что-нибудь записать.",
  "ctx.cell.setEmpty": "Пустая строка",
  "menu.entry.row.add": "Добавить строку",
  "menu.entry.row.delete": "Удалить строку",
  "menu.entry.row.keep": "Оставить строку",
  "menu.entry.result.value": "Показать значение ячейки",
  "menu.entry.edit.apply": "Применить",
  "menu.entry.edit.revert": "Отменить",
  "value.box": "Значение ячейки",
  "value.setNull": "Сделать NULL",
  "value.emptyString": "Пустая строка",
  "value.asExpression": "Как выражение SQL",
  "value.expressionNote":
    "Вставляется в запрос как есть, поэтому now() выполнится. Просмотр покажет это до того, как что-либо будет применено.",
  "value.image": "Изображение {{format}}, байт: {{count, count}}",
  "value.imageOne": "Изображение {{format}}, {{count, count}} байт",
  "value.showBytes": "Показать байты",
  "value.showPicture": "Показать изображение",
  "value.tooLarge": "слишком велико, чтобы нарисовать",
  "value.picture": "Изображение, которое хранят байты",
};
