import { describe, expect, it } from "vitest";
import type { BrokerDraft, StoredBroker } from "../../bindings/types";
import {
  addAddress,
  brokerProblems,
  brokerSecrets,
  changeBrokerKind,
  editAddress,
  editRegistry,
  fromStoredBroker,
  newBrokerDraft,
  removeAddress,
  withBrokerTls,
} from "./broker-draft";

const named = (patch: Partial<BrokerDraft> = {}): BrokerDraft => ({
  ...newBrokerDraft("p1"),
  name: "events",
  ...patch,
});

describe("changing a broker's product", () => {
  it("moves addresses on the old default port and keeps the others", () => {
    const d = editAddress(addAddress(named()), 1, { host: "b2", port: "9000" });
    const rabbit = changeBrokerKind(d, "rabbit");
    expect(rabbit.endpoints).toEqual([
      { host: "127.0.0.1", port: 5672 },
      { host: "b2", port: 9000 },
    ]);
    expect(changeBrokerKind(rabbit, "nats").endpoints.map((e) => e.port)).toEqual([4222, 9000]);
  });
  it("keeps a virtual host for RabbitMQ alone", () => {
    const rabbit = { ...changeBrokerKind(named(), "rabbit"), virtualHost: "orders" };
    expect(changeBrokerKind(rabbit, "nats").virtualHost).toBe("");
    expect(changeBrokerKind(named({ virtualHost: "x" }), "rabbit").virtualHost).toBe("x");
  });
  it("reports a virtual host that a stored NATS broker still carries", () => {
    const stored = {
      ...named(),
      id: "b1",
      kind: "nats",
      virtualHost: "left",
      endpoints: [{ host: "h", port: 4222 }],
    } as StoredBroker;
    expect(brokerProblems(fromStoredBroker(stored)).virtualHost).toBe("brokers.problem.virtualHost");
  });
});

describe("a broker's addresses", () => {
  it("keeps the only address and removes one of several", () => {
    const one = named();
    expect(removeAddress(one, 0)).toBe(one);
    const two = addAddress(one);
    expect(two.endpoints).toEqual([
      { host: "127.0.0.1", port: 9092 },
      { host: "", port: 9092 },
    ]);
    expect(removeAddress(two, 0).endpoints).toEqual([{ host: "", port: 9092 }]);
  });
  it.each([
    ["9093", 9093, undefined],
    ["", 0, "brokers.problem.port"],
    ["90a", 0, "brokers.problem.port"],
    ["70000", 70000, "brokers.problem.port"],
  ])("reads the typed port %j", (typed, port, problem) => {
    const d = editAddress(named(), 0, { port: typed });
    expect(d.endpoints[0].port).toBe(port);
    expect(brokerProblems(d).port).toBe(problem);
  });
  it("asks for a host on every address", () => {
    expect(brokerProblems(editAddress(addAddress(named()), 1, { host: "  " })).host).toBe("brokers.problem.host");
    expect(brokerProblems({ ...named(), endpoints: [] }).endpoints).toBe("brokers.problem.endpoints");
  });
});

describe("a broker's schema registry", () => {
  it("is none when both of its boxes are empty", () => {
    const d = editRegistry(named(), { url: "http://r:8081" });
    expect(d.registry).toEqual({ url: "http://r:8081", username: "" });
    expect(editRegistry(d, { url: "" }).registry).toBeNull();
    expect(editRegistry(editRegistry(d, { username: "u" }), { url: "" }).registry).toEqual({ url: "", username: "u" });
  });
  it.each([
    ["https://", undefined],
    ["http://h/a@b", undefined],
    ["http://127.0.0.1:8081", undefined],
    [" https://x", "brokers.problem.registryUrl"],
    ["http://u@h", "brokers.problem.registryUrl"],
    ["http://u:secret@h/path", "brokers.problem.registryUrl"],
    ["ftp://h", "brokers.problem.registryUrl"],
    ["", "brokers.problem.registryUrl"],
  ])("takes or refuses the address %j", (url, problem) => {
    expect(brokerProblems(named({ registry: { url, username: "reader" } })).registryUrl).toBe(problem);
  });
  it("refuses a registry in the clear behind an encrypted broker", () => {
    const d = named({ registry: { url: "http://r:8081", username: "" } });
    expect(brokerProblems(d).registryInTheClear).toBeUndefined();
    for (const mode of ["encrypt", "verify"] as const)
      expect(brokerProblems(withBrokerTls(d, mode)).registryInTheClear).toBe("brokers.problem.registryInTheClear");
    expect(
      brokerProblems(withBrokerTls(named({ registry: { url: "https://r", username: "" } }), "verify"))
        .registryInTheClear,
    ).toBeUndefined();
  });
});

describe("a broker draft's other problems and secrets", () => {
  it("asks for a name and a CA file that is named when given", () => {
    expect(brokerProblems(newBrokerDraft("p1")).name).toBe("brokers.problem.name");
    expect(brokerProblems(named({ tls: { mode: "verify", data: { caFile: " " } } })).tlsCaFile).toBe(
      "form.problem.caFile",
    );
    expect(brokerProblems(named({ tls: { mode: "verify", data: { caFile: null } } }))).toEqual({});
  });
  it("sends an empty password box as null, which keeps the stored one", () => {
    expect(brokerSecrets({ password: "", registryPassword: "r" })).toEqual({ password: null, registryPassword: "r" });
  });
});
