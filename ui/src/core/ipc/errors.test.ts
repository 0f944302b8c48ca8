import { beforeAll, describe, expect, it } from "vitest";
import { catalogues, setupI18n, switchLanguage } from "../i18n/index";
const { en, ru } = catalogues;
import {
  CancelledError,
  ConnError,
  InternalError,
  NoFileError,
  QueryError,
  RefusedError,
  SAID,
  matchSaid,
  toAppError,
  tooLargeRequest,
  vaultLocked,
} from "./errors";
import { BridgeError } from "../../shell/bridge";

beforeAll(() => setupI18n("en"));

describe("failure mapping", () => {
  it("builds each class from its record", async () => {
    await switchLanguage("en");
    const q = toAppError({ kind: "Query", data: { message: "syntax error", sqlstate: "42601", position: 7 } });
    expect(q).toBeInstanceOf(QueryError);
    expect([q.name, (q as QueryError).sqlstate, (q as QueryError).position, (q as QueryError).showInEditor]).toEqual([
      "QueryError",
      "42601",
      7,
      true,
    ]);
    const c = toAppError({
      kind: "Connection",
      data: { message: "connection refused", retriable: false },
    }) as ConnError;
    expect([c.name, c.retriable, c.message]).toEqual(["ConnError", false, "connection refused"]);
    expect(toAppError({ kind: "Cancelled" })).toBeInstanceOf(CancelledError);
    expect(toAppError({ kind: "Cancelled" }).message).toBe("cancelled");
    expect(toAppError({ kind: "Refused", data: { message: "no" } })).toBeInstanceOf(RefusedError);
    const nf = toAppError({ kind: "NoFile", data: { folder: true } }) as NoFileError;
    expect([nf.message, nf.folder, nf.reportable]).toEqual(["that path is a folder, not a file", true, false]);
    expect(toAppError({ kind: "NoFile", data: { folder: false } }).message).toBe("there is no file at that path");
    await switchLanguage("ru");
    try {
      expect(
        [true, false].map((folder) => toAppError({ kind: "NoFile", data: { folder } }).message),
        "the page's own words for a missing file, in Russian",
      ).toEqual(["этот путь указывает на папку, а не на файл", "по этому пути нет файла"]);
    } finally {
      await switchLanguage("en");
    }
  });

  it("tells the locked vault by the program's mark, in either language, and never by the words", async () => {
    const message = "secrets are locked: the secrets were locked from the settings window";
    try {
      for (const [lang, shown] of [
        ["en", message],
        ["ru", "секреты заперты: the secrets were locked from the settings window"],
      ] as const) {
        await switchLanguage(lang);
        const locked = toAppError({ kind: "Secrets", data: { message, locked: true } });
        expect([vaultLocked(locked), locked.message], lang).toEqual([true, shown]);
        // Another failure of the store, and a record without the mark (a
        // paired machine's older build), are not the locked vault, whatever
        // they say.
        for (const data of [{ message: "the default keyring is locked", locked: false }, { message }])
          expect(vaultLocked(toAppError({ kind: "Secrets", data })), `${lang} ${JSON.stringify(data)}`).toBe(false);
        expect(vaultLocked(toAppError({ kind: "Internal", data: { message, locked: true } }))).toBe(false);
      }
    } finally {
      await switchLanguage("en");
    }
  });

  it.each([
    ["a plain text", "boom", "unexpected rejection: boom"],
    ["an unknown kind", { kind: "Weird", data: {} }, 'unexpected rejection: {"kind":"Weird","data":{}}'],
    ["no kind", { message: "x" }, 'unexpected rejection: {"message":"x"}'],
    ["an exception", new TypeError("no shell"), "no shell"],
  ])("%s becomes an InternalError", (_n, value, message) => {
    const e = toAppError(value);
    expect(e).toBeInstanceOf(InternalError);
    expect(e.message).toBe(message);
  });
});

describe("sentence table", () => {
  it("has its rows in catalogue order", () => {
    expect(SAID).toHaveLength(568);
    expect(SAID[0].key).toBe("said.certificateRefused");
  });

  it.each([
    ["the broker did not answer within the time allowed for connecting", "said.noAnswerToConnect", {}],
    ["this connection is closed", "said.connectionClosed", {}],
    [
      "this session was closed while this waited for its connection, so nothing of it was sent",
      "said.closedWhileWaiting",
      {},
    ],
    ["that folder holds 201 scripts and this looks in 200", "said.tooManyScripts", { count: "201", limit: "200" }],
    [
      "these two schemas differ in 5001 places and a comparison carries 5000",
      "said.schemasDifferTooMuch",
      { count: "5001", limit: "5000" },
    ],
    [
      "the coordinator answered something this application could not read: x\ny",
      "said.unreadableAnswer",
      { rest: "x\ny" },
    ],
    ["nothing answered on that address: refused", "said.nothingAtAddress", { rest: "refused" }],
    ["the server did not answer within 30 seconds", "said.noAnswerWithin", { seconds: "30" }],
    [
      "something answered on that address and it was not a PostgreSQL server: eof",
      "said.notTheProduct",
      { product: "PostgreSQL server", rest: "eof" },
    ],
    [
      "10.0.0.5:7000 answered list_connections with something this application could not read: bad",
      "said.commandUnread",
      { at: "10.0.0.5:7000", command: "list_connections", rest: "bad" },
    ],
    [
      "the ODBC driver refused this itself, not the data source behind it -- ODBC emitted an error calling 'SQLGetData':\nState: HY000",
      "said.odbcDriverRefused",
      { rest: "ODBC emitted an error calling 'SQLGetData':\nState: HY000" },
    ],
  ])("%s", (sentence, key, params) => {
    const hit = matchSaid(sentence);
    expect(hit?.key).toBe(key);
    expect(hit?.params).toMatchObject(params);
  });

  it.each(["connection refused now", "the server did not answer within thirty seconds", "a b c"])(
    "leaves %s unmatched",
    (s) => {
      expect(matchSaid(s)).toBeUndefined();
    },
  );

  // The PostgreSQL driver's own words for a connection that did not open, each with the server's reason in brackets.
  it.each([
    [
      'authentication failed: wrong password, or no such user (password authentication failed for user "x")',
      'проверка подлинности не прошла: неверный пароль или нет такого пользователя (password authentication failed for user "x")',
    ],
    ['no such database (database "y" does not exist)', 'такой базы данных нет (database "y" does not exist)'],
    [
      'the server refused the connection (no pg_hba.conf entry for host "::1")',
      'сервер отказал в подключении (no pg_hba.conf entry for host "::1")',
    ],
    ["the host name did not resolve", "по имени хоста не нашёлся адрес"],
    ["nothing is listening on that host and port", "на этом хосте и порту никто не слушает"],
    ["the host did not answer before the connect timeout", "хост не ответил за время, отведённое на подключение"],
    // The client library's words after the driver's own are kept as they came, on every line.
    [
      'error connecting to server: connection to server at "127.0.0.1", port 5432 failed: server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally',
      'не удалось подключиться к серверу: connection to server at "127.0.0.1", port 5432 failed: server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally',
    ],
  ])("a connection that did not open: %s", async (sentence, russian) => {
    await switchLanguage("ru");
    try {
      expect(toAppError({ kind: "Connection", data: { message: sentence, retriable: true } }).message).toBe(russian);
    } finally {
      await switchLanguage("en");
    }
  });

  it("reads which of the program's sentences a statement's failure says, in the page's language, and leaves a server's words as they came", async () => {
    await switchLanguage("ru");
    try {
      const timedOut = toAppError({
        kind: "Query",
        data: { message: "the server did not answer within the response timeout of 0.5 seconds" },
      }) as QueryError;
      expect([timedOut.message, timedOut.said]).toEqual([
        "сервер не ответил за 0,5 с, отведённые на ответ",
        "said.noAnswerInResponseTime",
      ]);
      const server = toAppError({ kind: "Query", data: { message: 'relation "t" does not exist', sqlstate: "42P01" } });
      expect([server.message, (server as QueryError).said]).toEqual(['relation "t" does not exist', undefined]);
    } finally {
      await switchLanguage("en");
    }
  });

  it.each([
    ["the server closed the connection", "сервер закрыл соединение"],
    [
      "the connection to the server was lost: Connection reset by peer",
      "соединение с сервером пропало: Connection reset by peer",
    ],
    [
      "Input/output error: Lost connection to server during query",
      "ошибка ввода-вывода: Lost connection to server during query",
    ],
    [
      "An error occurred during the attempt of performing I/O: connection reset",
      "при попытке ввода-вывода произошла ошибка: connection reset",
    ],
    ["the connection to the server is lost", "соединение с сервером потеряно"],
    ["the server closed the connection: End of file", "сервер закрыл соединение: End of file"],
    ["the server closed the connection mid-reply: End of file", "сервер закрыл соединение посреди ответа: End of file"],
    [
      "the server closed the connection before the end of its answer's headers",
      "сервер закрыл соединение, не договорив заголовки своего ответа",
    ],
    [
      "the server closed the connection before answering; the request may have been carried out there, so it was not sent again",
      "сервер закрыл соединение, не ответив; запрос там, возможно, уже выполнен, поэтому повторно он не отправлен",
    ],
    ["the server closed the connection at once: Broken pipe", "сервер сразу закрыл соединение: Broken pipe"],
    ["the cluster closed the connection", "кластер закрыл соединение"],
    [
      "the connection to the cluster was lost: Connection reset by peer",
      "соединение с кластером пропало: Connection reset by peer",
    ],
    ["the connection to the cluster is closed", "соединение с кластером закрыто"],
    [
      "the server stopped answering mid-catalogue: transfer closed",
      "сервер перестал отвечать посреди каталога: transfer closed",
    ],
    [
      "the coordinator stopped answering mid-page: transfer closed",
      "координатор перестал отвечать посреди страницы: transfer closed",
    ],
    [
      "the service stopped answering mid-result: transfer closed",
      "сервис перестал отвечать посреди результата: transfer closed",
    ],
    [
      "ODBC emitted an error calling 'SQLExecDirect':\nState: 08S01, Native error: 26, Message: server closed the connection unexpectedly",
      "ODBC сообщил об ошибке при вызове «SQLExecDirect»:\nState: 08S01, Native error: 26, Message: server closed the connection unexpectedly",
    ],
  ])("a connection the server closed or that was lost: %s", async (sentence, russian) => {
    await switchLanguage("ru");
    try {
      expect(toAppError({ kind: "Connection", data: { message: sentence, retriable: true } }).message).toBe(russian);
    } finally {
      await switchLanguage("en");
    }
  });

  it.each([
    {
      english:
        "this request is 1234.5 MiB, larger than the 16 MiB the program reads in one request, so none of it was carried out",
      russian:
        "этот запрос занимает 1\u00a0234,5 МиБ — больше, чем 16 МиБ, которые программа читает за один запрос, поэтому ничего из него не выполнено",
      said: { size: "1234.5", limit: "16", machine: false },
    },
    {
      english:
        "this request is 3072 KiB, larger than the 256 KiB the other machine reads in one request, so none of it was sent",
      russian:
        "этот запрос занимает 3\u00a0072 КиБ — больше, чем 256 КиБ, которые другая машина читает за один запрос, поэтому ничего из него не отправлено",
      said: { size: "3072", limit: "256", machine: true },
    },
  ])(
    "knows a call refused for its size in both languages, with the size and the limit it named: $english",
    async (c) => {
      const record = { kind: "Refused", data: { message: c.english } };
      const english = toAppError(record);
      expect(english.message).toBe(c.english);
      expect(tooLargeRequest(english)).toEqual(c.said);
      await switchLanguage("ru");
      try {
        const russian = toAppError(record);
        expect(russian.message).toBe(c.russian);
        expect(tooLargeRequest(russian)).toEqual(c.said);
      } finally {
        await switchLanguage("en");
      }
      expect(tooLargeRequest(toAppError({ kind: "Refused", data: { message: "a call names its command" } }))).toBe(
        undefined,
      );
    },
  );

  it("puts a load's moment its column cannot place into Russian, the server's words kept", async () => {
    const message =
      'row 2: `a` holds "294276-12-31 23:00:00 America/New_York", a moment with a zone, which this column ' +
      "(timestamp(0) without time zone) keeps as its clock in UTC, and the database cannot place it there " +
      '(timestamp out of range: "294276-12-31 23:00:00 America/New_York"); nothing was written';
    await switchLanguage("ru");
    try {
      expect(toAppError({ kind: "Refused", data: { message } }).message).toBe(
        'строка 2: в `a` стоит "294276-12-31 23:00:00 America/New_York" — момент с часовым поясом; этот столбец ' +
          "(timestamp(0) without time zone) хранит такой момент как время по UTC, а база данных не может перевести " +
          'его в UTC (timestamp out of range: "294276-12-31 23:00:00 America/New_York"); ничего не записано',
      );
    } finally {
      await switchLanguage("en");
    }
  });

  // The program's own words reach a Russian page in Russian whatever kind of
  // failure carries them, a sentence its colon goes on with as well; a
  // server's or a library's words after the colon are kept as they came.
  it.each<[string, string, string]>([
    [
      "Secrets",
      "wrong master password, or the secret file is damaged",
      "неверный главный пароль, или файл секретов повреждён",
    ],
    [
      "Secrets",
      "the platform secret store is unavailable: the Secret Service did not answer: Timeout was reached",
      "хранилище секретов системы недоступно: Secret Service не ответил: Timeout was reached",
    ],
    ["PasswordNeeded", "invalid configuration: password missing", "неверная настройка: пароля нет"],
    [
      "Connection",
      'invalid configuration: missing "=" after "port" in connection info string',
      'неверная настройка: missing "=" after "port" in connection info string',
    ],
    [
      "Tunnel",
      "ssh connection failed: the host presented a certificate instead of a host key",
      "соединение ssh не удалось: хост предъявил сертификат вместо ключа хоста",
    ],
    [
      "Tunnel",
      "the key file could not be read: the path is a symbolic link to a file that does not exist",
      "не удалось прочитать файл ключа: этот путь — символическая ссылка на файл, которого нет",
    ],
    [
      "Tunnel",
      "the key file could not be read: the path is a symbolic link that leads round in a loop",
      "не удалось прочитать файл ключа: этот путь — символическая ссылка, которая ведёт по кругу",
    ],
    [
      "Refused",
      "this change cannot run inside a transaction, and one is open on this connection: commit it or roll it back first",
      "это изменение нельзя выполнить внутри транзакции, а на этом соединении транзакция открыта: сначала зафиксируйте или откатите её",
    ],
    [
      "Refused",
      "row 1500: `заметка` holds a zero byte, which a PostgreSQL text cannot hold; nothing was written",
      "строка 1500: в `заметка` стоит нулевой байт, а текст PostgreSQL не может его хранить; ничего не записано",
    ],
    [
      "Refused",
      "row 2: `ts` holds 1970-01-01 03:00:00, a moment which, read in the session's zone (+05:30), lies outside the moments a TIMESTAMP keeps; nothing was written",
      "строка 2: в `ts` стоит 1970-01-01 03:00:00 — момент, который в часовом поясе сеанса (+05:30) лежит за пределами моментов, хранимых в TIMESTAMP; ничего не записано",
    ],
    [
      "Internal",
      "the answer to this request is 375.1 MiB, more than the 256 MiB the window's connection to the program could take, so it was not sent",
      "ответ на этот запрос занимает 375,1 МиБ — больше, чем 256 МиБ, которые может принять соединение окна с программой, поэтому он не отправлен",
    ],
    [
      "Internal",
      "result channel: a message of 300.2 MiB was more than the 256 MiB the window's connection to the program could take, so it was not sent",
      "канал результата: сообщение занимает 300,2 МиБ — больше, чем 256 МиБ, которые может принять соединение окна с программой, поэтому оно не отправлено",
    ],
    ["Internal", "feed channel: the window's channel is closed", "канал ленты: канал окна закрыт"],
    [
      "Connection",
      "encryption cannot be set up: the CA file cannot be read as certificates",
      "шифрование не удалось настроить: файл удостоверяющего центра не читается как сертификаты",
    ],
    [
      "Refused",
      "row 3: `цена` holds 12.345, which this column (numeric(5,2)) would keep as 12.35; nothing was written",
      "строка 3: в `цена` стоит 12.345, а этот столбец (numeric(5,2)) сохранил бы его как 12.35; ничего не записано",
    ],
    [
      "Refused",
      "SUBSCRIBE is not sent: this program reads one reply for every command, and the server would turn this connection into a stream of its own that later commands would read as their replies",
      "SUBSCRIBE не отправляется: программа читает по одному ответу на каждую команду, а сервер превратил бы это соединение в свой поток, который следующие команды читали бы как свои ответы",
    ],
    [
      "Internal",
      "a queue is consumed rather than tailed: reading it takes the messages off. Use get to take one, or get --peek to look at the next one and put it back",
      "очередь потребляют, а не читают с конца: чтение снимает сообщения. Используйте get, чтобы взять одно, или get --peek, чтобы посмотреть следующее и положить его обратно",
    ],
    ["Connection", "the server refused that password: FATAL: no", "сервер не принял этот пароль: FATAL: no"],
    // A Redis console socket taken for lost once a blocking command's answer never came, by what its end found.
    [
      "Connection",
      "the blocking command was ended on the server before it took anything, but the server's answer did not arrive within the response timeout of 0.5 seconds after that, so this connection's console socket was taken for lost",
      "блокирующую команду завершили на сервере прежде, чем она что-либо взяла, но ответ сервера так и не пришёл за отведённые на ответ 0,5 с, поэтому сокет консоли этого соединения сочтён потерянным",
    ],
    [
      "Connection",
      "the server had already served the blocking command when the program ended it, so the command may have taken an element, an entry or a message, and its answer did not arrive within the response timeout of 0.5 seconds after that: this connection's console socket was taken for lost, and what the command took is not shown",
      "сервер уже выполнил блокирующую команду, когда программа её завершила, поэтому команда, возможно, взяла элемент, запись или сообщение, а её ответ так и не пришёл за отведённые на ответ 0,5 с: сокет консоли этого соединения сочтён потерянным, и то, что взяла команда, не показано",
    ],
    [
      "Connection",
      "the blocking command could not be ended on the server, so its socket was let go, and the server's last answers did not arrive within the response timeout of 0.5 seconds after that: the command may have taken an element, an entry or a message that is not shown, and this connection's console socket was taken for lost",
      "блокирующую команду не удалось завершить на сервере, поэтому её сокет отпущен, а последние ответы сервера так и не пришли за отведённые на ответ 0,5 с: команда, возможно, взяла элемент, запись или сообщение, которые не показаны, и сокет консоли этого соединения сочтён потерянным",
    ],
    // A Redis console socket closed to stop a command the user may not unblock, and none opened in its place:
    // the program's reason after the colon in Russian too, the server's refusal as it came.
    [
      "Connection",
      "the blocking command could not be ended on the server, so it was stopped by closing its console socket before it took anything, and no new console socket could be opened, so this session must be opened again: the server did not answer within the connect timeout",
      "блокирующую команду не удалось завершить на сервере, поэтому её остановили, закрыв сокет консоли прежде, чем она что-либо взяла, а новый сокет консоли открыть не удалось, поэтому этот сеанс нужно открыть заново: сервер не ответил за время, отведённое на подключение",
    ],
    [
      "Connection",
      "the blocking command could not be ended on the server, so it was stopped by closing its console socket before it took anything, and no new console socket could be opened, so this session must be opened again: WRONGPASS invalid username-password pair or user is disabled.",
      "блокирующую команду не удалось завершить на сервере, поэтому её остановили, закрыв сокет консоли прежде, чем она что-либо взяла, а новый сокет консоли открыть не удалось, поэтому этот сеанс нужно открыть заново: WRONGPASS invalid username-password pair or user is disabled.",
    ],
    // A load's moment its column cannot place, with DuckDB's reading or without the value, in Russian.
    [
      "Refused",
      'row 4: `ts` holds "2024-03-31 02:30:00 Europe/Berlin", a moment with a zone, which this column (TIMESTAMP) keeps as its clock in UTC, and the database cannot place it there (DuckDB reads it as no instant); nothing was written',
      'строка 4: в `ts` стоит "2024-03-31 02:30:00 Europe/Berlin" — момент с часовым поясом; этот столбец (TIMESTAMP) хранит такой момент как время по UTC, а база данных не может перевести его в UTC (DuckDB не читает в нём момента времени); ничего не записано',
    ],
    [
      "Refused",
      "row 7: `at` holds a moment with a zone, which this column keeps as its clock in UTC, and the database cannot place it there (time zone not recognized); nothing was written",
      "строка 7: в `at` стоит момент с часовым поясом; этот столбец хранит такой момент как время по UTC, а база данных не может перевести его в UTC (time zone not recognized); ничего не записано",
    ],
    [
      "Refused",
      "a relation of this dump names an expression column past its last column",
      "отношение этого дампа называет столбец-выражение за своим последним столбцом",
    ],
    // A paired machine's sentence ends with the address it asked, kept as it is, as a TLS library's words are.
    [
      "Connection",
      "10.0.0.5:7000 did not answer, or is no longer the machine this device paired with: it closed the connection before answering; what was asked may have been done there, so it was not asked again (https://10.0.0.5:7000/v1/call)",
      "машина по адресу 10.0.0.5:7000 не ответила или уже не та машина, с которой сопряжено это устройство: она закрыла соединение, не ответив; возможно, то, о чём её спросили, там уже сделано, поэтому повторно её не спрашивали (https://10.0.0.5:7000/v1/call)",
    ],
    [
      "Connection",
      "10.0.0.5:7000 did not answer, or is no longer the machine this device paired with: nothing came from it for 20 seconds (https://10.0.0.5:7000/v1/call)",
      "машина по адресу 10.0.0.5:7000 не ответила или уже не та машина, с которой сопряжено это устройство: от неё ничего не приходило 20 с (https://10.0.0.5:7000/v1/call)",
    ],
    [
      "Connection",
      "10.0.0.5:7000 answered, but not as a machine this application can read: OpenSSL/3.0.15: error:0A00010B:SSL routines::wrong version number (https://10.0.0.5:7000/)",
      "по адресу 10.0.0.5:7000 ответили, но не как машина, которую это приложение может читать: OpenSSL/3.0.15: error:0A00010B:SSL routines::wrong version number (https://10.0.0.5:7000/)",
    ],
    // Of two shapes, the one with the further sentence is tried first.
    [
      "Connection",
      `${en["said.tdsCertificateOutdated"].replace("{{rest}}", "certificate verify failed")}`,
      `${ru["said.tdsCertificateOutdated"].replace("{{rest}}", "certificate verify failed")}`,
    ],
    [
      "Connection",
      `${en["said.tdsCertificateRejected"].replace("{{rest}}", "certificate verify failed")}`,
      `${ru["said.tdsCertificateRejected"].replace("{{rest}}", "certificate verify failed")}`,
    ],
  ])("the program's own words in Russian, carried as %s, case %#", async (kind, english, russian) => {
    await switchLanguage("ru");
    try {
      expect(toAppError({ kind, data: { message: english, retriable: true } }).message).toBe(russian);
    } finally {
      await switchLanguage("en");
    }
    expect(toAppError({ kind, data: { message: english, retriable: true } }).message).toBe(english);
  });

  // The bridge holds no sentence: what it could not do is worded where the
  // failure is made the page's, the program's reason for a close with it.
  it.each([
    [
      new BridgeError("outside"),
      "this page does not run inside Quorvantel",
      "эта страница открыта не внутри Quorvantel",
    ],
    [new BridgeError("failed"), "the connection to the program failed", "соединиться с программой не удалось"],
    [new BridgeError("closed"), "the connection to the program was closed", "соединение с программой закрыто"],
    [
      new BridgeError("closed", "a message to the program was not JSON, so it could not be answered"),
      "the connection to the program was closed: a message to the program was not JSON, so it could not be answered",
      "соединение с программой закрыто: сообщение программе было не в формате JSON, поэтому на него нельзя было ответить",
    ],
    [
      new BridgeError("closed", "a message to the program was not a call with an id, so it could not be answered"),
      "the connection to the program was closed: a message to the program was not a call with an id, so it could not be answered",
      "соединение с программой закрыто: сообщение программе не было вызовом с номером (id), поэтому на него нельзя было ответить",
    ],
    [
      new BridgeError(
        "closed",
        "a message to the program was binary, and the program reads only text calls, so it could not be answered",
      ),
      "the connection to the program was closed: a message to the program was binary, and the program reads only text calls, so it could not be answered",
      "соединение с программой закрыто: сообщение программе было двоичным, а программа читает только текстовые вызовы, поэтому на него нельзя было ответить",
    ],
    [
      new BridgeError(
        "closed",
        "this request is 17.5 MiB, larger than the 16 MiB the program reads in one request, so none of it was carried out",
      ),
      "the connection to the program was closed: this request is 17.5 MiB, larger than the 16 MiB the program reads in one request, so none of it was carried out",
      "соединение с программой закрыто: этот запрос занимает 17,5 МиБ — больше, чем 16 МиБ, которые программа читает за один запрос, поэтому ничего из него не выполнено",
    ],
    // A reason the page does not know is shown as it came.
    [
      new BridgeError("closed", "going away"),
      "the connection to the program was closed: going away",
      "соединение с программой закрыто: going away",
    ],
    [
      new BridgeError("ended"),
      "the program this page reached has ended",
      "программа, к которой обращалась эта страница, завершилась",
    ],
  ])("the bridge's failure in both languages: %s", async (failure, english, russian) => {
    const e = toAppError(failure);
    expect([e.constructor, e.message]).toEqual([InternalError, english]);
    await switchLanguage("ru");
    try {
      expect(toAppError(failure).message).toBe(russian);
    } finally {
      await switchLanguage("en");
    }
  });

  it("puts known sentences into Russian, keeps servers' words and old messages", async () => {
    await switchLanguage("ru");
    const gone = toAppError({
      kind: "Connection",
      data: { message: "the server went away: EOF on socket", retriable: true },
    });
    expect(gone.message).toBe("сервер пропал: EOF on socket");
    const secs = toAppError({
      kind: "Connection",
      data: { message: "the server did not answer within 1200 seconds", retriable: true },
    });
    expect(secs.message).toBe("сервер не ответил за отведённое время (секунд: 1\u00a0200)");
    const q = toAppError({
      kind: "Query",
      data: { message: "the server went away: x", sqlstate: null, position: null },
    });
    expect(q.message).toBe("сервер пропал: x");
    const unknown = toAppError({ kind: "Internal", data: { message: "connection refused twice" } });
    expect(unknown.message).toBe("connection refused twice");
    await switchLanguage("en");
    expect(gone.message).toBe("сервер пропал: EOF on socket");
    expect(
      toAppError({ kind: "Connection", data: { message: "the server went away: EOF", retriable: true } }).message,
    ).toBe("the server went away: EOF");
  });
});
