// What run-start-watch.js saw, one line an event (the worker's "took" left out).
return window.__L.filter((x) => !(x[0] === 'w.post' && x[2] === 'took')).map((x) => x.join(' ')).join('\n');
