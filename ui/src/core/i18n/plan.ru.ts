// Русские тексты вида плана, кнопки «План» и вопроса перед анализом; ключи те же, что в plan.en.ts.
export const planRu: Record<string, string> = {
  "result.view.plan": "План",
  "plan.tree": "План запроса",
  "plan.column.node": "Узел",
  "plan.column.detail": "Подробности",
  "plan.column.cost": "Стоимость",
  "plan.column.rows": "Строки",
  "plan.column.time": "Время",
  "plan.column.share": "Доля",
  "plan.estimated": "~{{rows, count}}",
  "plan.millis": "{{millis}} мс",
  "plan.share": "{{share}} % времени всего запроса",
  "plan.executed": "Запрос был выполнен, чтобы это измерить",
  "plan.intended": "Ничего не выполнялось: вот что сервер собирается сделать",
  "plan.refused": "Сервер не стал строить план этого запроса",
  "plan.analyseAsk": "Анализ выполняет этот запрос. Выполнить его?",
  "plan.noCaret": "Под курсором нет запроса, так что спрашивать сервер не о чем",
  "plan.noPlanner":
    "У этого драйвера нет планировщика, которого можно спросить, поэтому нельзя показать, что сервер сделает с запросом",
};
