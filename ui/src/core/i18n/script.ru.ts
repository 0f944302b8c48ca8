// Русские тексты файла сценария консоли и его отметки git (ключи script.en.ts).
export const scriptRu: Record<string, string> = {
  "script.failed": "Не получилось: {{reason}}",
  "script.gone": "Этого файла больше нет: {{name}}.",
  "script.startGone": "Файла, открытого в этой консоли, больше нет: {{name}}.",
  "script.unsaved": "Не сохранено",
  "script.git.trust": "разрешить git читать эту папку",
  "script.git.trustWhy":
    "У репозитория этой папки свои настройки, и git запускает названные в них программы. Разрешите чтение, если доверяете источнику папки.",
  "script.git.noGit": "git на этой машине нет",
  "script.git.notARepository": "здесь нет репозитория",
  "script.git.changed": "не зафиксирован",
  "script.git.untracked": "не в git",
  "script.git.deleted": "удалён",
  "script.git.open": "Что изменилось, и зафиксировать",
  "script.commit.title": "{{file}} против последней фиксации",
  "script.commit.reading": "Чтение изменений…",
  "script.commit.diffFailed":
    "Изменения не прочитаны, поэтому окно не может показать, что войдёт в фиксацию: {{reason}}",
  "script.commit.nothing": "С последней фиксацией различий нет.",
  "script.commit.diff": "Изменения",
  "script.commit.message": "Сообщение фиксации",
  "script.commit.close": "Закрыть",
  "script.commit.go": "Зафиксировать этот файл",
  "script.commit.committing": "Фиксация…",
  "script.commit.failed": "Ничего не зафиксировано: {{reason}}",
  // The question before the console takes another document over work nobody has saved.
  "script.drop.title": "Отбросить несохранённое?",
  "script.drop.file":
    "В {{name}} есть несохранённые изменения. Если открыть в консоли другой сценарий, они пропадут, и отмена их не вернёт.",
  "script.drop.unfiled":
    "В консоли есть текст, которого нет ни в одном файле. Если открыть в консоли другой сценарий, он пропадёт, и отмена его не вернёт.",
  "script.drop.keep": "Продолжить правку",
  "script.drop.save": "Сначала сохранить",
  "script.drop.discard": "Отбросить",
  // The question before a save writes over a file somebody else changed.
  "script.disk.title": "{{name}} изменён на диске",
  "script.disk.body":
    "{{name}} изменили вне этой консоли (другая программа или git) после того, как консоль его прочитала. Если сохранить сейчас, текст консоли запишется поверх этого изменения.",
  "script.disk.keep": "Продолжить правку",
  "script.disk.saveAs": "Сохранить как…",
  "script.disk.overwrite": "Записать поверх",
  "script.disk.kept": "Не сохранено: {{name}} изменён на диске после того, как консоль его прочитала.",
  "script.recovered":
    "Восстановлено: в прошлый раз программа завершилась раньше, чем этот текст был сохранён. Сохраните его, чтобы оставить, или выберите «Файл > Новый скрипт», чтобы выбросить.",
  "script.recoveredGone":
    "Восстановлено: в прошлый раз программа завершилась раньше, чем этот текст был сохранён, а {{name}} больше нет. Сохраните его, чтобы оставить, или выберите «Файл > Новый скрипт», чтобы выбросить.",
  "script.recoveredChanged":
    "Восстановлено: в прошлый раз программа завершилась раньше, чем этот текст был сохранён, а {{name}} с тех пор изменён на диске (другой программой или git). Перед записью поверх этого изменения сохранение спросит.",
};
