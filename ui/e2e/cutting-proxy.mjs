// A loopback proxy in front of the flows' PostgreSQL cluster that cuts the
// connection carrying a commit once the server has answered it: the
// transaction is committed and its answer never reaches the program. The
// cut comes at the protocol message itself, so a flow needs no timing.
// Connections before the cut pass through; after it, new ones pass through
// too unless the proxy was told to refuse them.
//
// Every request for TLS or GSS encryption is answered "no", so the bytes
// stay readable.
import { createServer, connect } from "node:net";

export function cuttingProxy({ host, port, refuseAfterCut = false }) {
  const pairs = new Set();
  let armed = false;
  let cut = false;
  const server = createServer((client) => {
    if (cut && refuseAfterCut) return client.destroy();
    const upstream = connect({ host, port });
    const pair = { client, upstream };
    pairs.add(pair);
    const end = () => {
      client.destroy();
      upstream.destroy();
      pairs.delete(pair);
    };
    client.on("error", end).on("close", end);
    upstream.on("error", end).on("close", end);
    // The client's first messages carry no type byte.
    let fromClient = Buffer.alloc(0);
    let startup = true;
    client.on("data", (chunk) => {
      fromClient = Buffer.concat([fromClient, chunk]);
      while (startup && fromClient.length >= 8) {
        const size = fromClient.readUInt32BE(0);
        if (fromClient.length < size) return;
        const code = fromClient.readUInt32BE(4);
        const message = fromClient.subarray(0, size);
        fromClient = fromClient.subarray(size);
        if (size === 8 && (code === 80877103 || code === 80877104)) {
          client.write("N");
          continue;
        }
        startup = false;
        upstream.write(message);
      }
      if (!startup && fromClient.length) {
        upstream.write(fromClient);
        fromClient = Buffer.alloc(0);
      }
    });
    let fromServer = Buffer.alloc(0);
    upstream.on("data", (chunk) => {
      fromServer = Buffer.concat([fromServer, chunk]);
      for (;;) {
        if (fromServer.length < 5) return;
        const size = 1 + fromServer.readUInt32BE(1);
        if (fromServer.length < size) return;
        const message = fromServer.subarray(0, size);
        fromServer = fromServer.subarray(size);
        if (armed && message[0] === 0x43 && message.subarray(5).toString("latin1") === "COMMIT\0") {
          armed = false;
          cut = true;
          if (refuseAfterCut) server.close();
          return end();
        }
        client.write(message);
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        port: server.address().port,
        /** The next commit answered is cut. */
        arm: () => (armed = true),
        hasCut: () => cut,
        close: () =>
          new Promise((done) => {
            for (const p of pairs) {
              p.client.destroy();
              p.upstream.destroy();
            }
            server.close(() => done());
            if (!server.listening) done();
          }),
      }),
    ),
  );
}
