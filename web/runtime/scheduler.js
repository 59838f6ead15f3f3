// Decides when the page runs its bindings, by the scheduling rule stated in
// web/cascade.h, which the server keeps too. A binding under way is one sent
// in a request not yet answered, or one that such a request may run on the
// server. Each wave travels as one request, which carries each input value
// once, and the server runs there too the bindings that the wave's outputs
// feed (see dispatch). Answers of older runs never overwrite the answers of
// newer runs, output by output.
//
// Knows nothing of the page tree: `page` reads and writes property values and
// sends requests. Imports nothing, so that it can be tested outside a browser.

const keyOf = (id, name) => `${id}.${name}`;

// `config`: the bindings as the server lists them, [{outputs, inputs}] with
// properties as [id, name]. `page` offers:
//   read(id, name): {id, name, value, ...} for the request (see transport.js);
//   write(id, name, value): writes an output;
//   isRaw(id, name): whether the property keeps its value's bytes;
//   send(runs, values, pageValues): sends a request and resolves to the
//     answers, [{binding (index), outcome, outputs?}], in the order of runs;
//   showBusy(bindings): told the bindings pending or under way whenever they
//     may have changed.
export function createScheduler(config, page) {
  const bindings = config.map(({ outputs, inputs }, index) => ({ index, outputs, inputs }));
  const readers = new Map();   // property key -> bindings that read it
  const writer = new Map();    // property key -> the binding that writes it
  for (const binding of bindings) {
    for (const [id, name] of binding.inputs) {
      const key = keyOf(id, name);
      if (!readers.has(key)) readers.set(key, []);
      readers.get(key).push(binding);
    }
    for (const [id, name] of binding.outputs) writer.set(keyOf(id, name), binding);
  }

  // pending: binding -> the stamp of the change that made it pending.
  const pending = new Map();
  const underWay = new Map();     // binding -> number of requests that may run it
  // property key -> [request, place in its answer] of the run last applied to it.
  const newestAnswer = new Map();
  let requests = 0;
  let stamp = 0;
  let answered = 0;  // requests finished, for tests that wait on the page
  let dispatchQueued = false;

  function busy(binding) {
    return pending.has(binding) || underWay.has(binding);
  }

  // The bindings pending or under way.
  const busyBindings = () => new Set([...pending.keys(), ...underWay.keys()]);

  function ready(binding) {
    return binding.inputs.every(([id, name]) => {
      const source = writer.get(keyOf(id, name));
      return !source || source === binding || !busy(source);
    });
  }

  // Every binding that the outputs of `start` feed, directly or through others.
  function fedBy(start) {
    const reached = new Set();
    const queue = [...start];
    while (queue.length) {
      for (const [id, name] of queue.pop().outputs) {
        for (const reader of readers.get(keyOf(id, name)) || []) {
          if (!reached.has(reader)) {
            reached.add(reader);
            queue.push(reader);
          }
        }
      }
    }
    return reached;
  }

  function trigger(binding) {
    pending.set(binding, ++stamp);
  }

  function changed(id, name) {
    for (const binding of readers.get(keyOf(id, name)) || []) trigger(binding);
    queueDispatch();
  }

  function queueDispatch() {
    page.showBusy(busyBindings());
    if (dispatchQueued) return;
    dispatchQueued = true;
    queueMicrotask(() => {
      dispatchQueued = false;
      dispatch();
    });
  }

  // Sends every ready binding in one request, with the page's values of what
  // the bindings they feed read, so the server can run those too. Left out are
  // a raw value that one of those bindings writes (the server has its new value
  // or cannot run the readers, which then run here as usual) and a value that a
  // binding still pending or under way here will write: the server does not
  // know that it waits, and would run the readers ahead of it.
  function dispatch() {
    const runs = [...pending.keys()].filter(ready);
    if (runs.length === 0) return;
    const busyElsewhere = new Set([...busyBindings()].filter((binding) => !runs.includes(binding)));
    const sentAt = stamp;
    const followers = fedBy(runs);
    const mayRun = new Set([...runs, ...followers]);
    for (const binding of mayRun) underWay.set(binding, (underWay.get(binding) || 0) + 1);
    for (const binding of runs) pending.delete(binding);
    page.showBusy(busyBindings());

    const values = new Map(); // property key -> what page.read gives
    const take = ([id, name]) => {
      const key = keyOf(id, name);
      if (!values.has(key)) values.set(key, page.read(id, name));
    };
    runs.forEach((binding) => binding.inputs.forEach(take));
    const pageValues = [];
    for (const binding of followers) {
      for (const [id, name] of binding.inputs) {
        const key = keyOf(id, name);
        const source = writer.get(key);
        if (source && mayRun.has(source) && page.isRaw(id, name)) continue;
        if (busyElsewhere.has(source)) continue;
        take([id, name]);
        if (!pageValues.includes(key)) pageValues.push(key);
      }
    }
    const request = ++requests;

    page.send(runs, values, pageValues)
      .then((answers) => applyAll(answers, request, sentAt))
      .catch(() => runs.forEach((binding, i) => apply(binding, { outcome: 'error' }, [request, i], [])))
      .finally(() => {
        for (const binding of mayRun) {
          const left = underWay.get(binding) - 1;
          if (left) underWay.set(binding, left); else underWay.delete(binding);
        }
        answered += 1;
        queueDispatch();
      });
  }

  // Applies the answers in the order the server ran them. A write makes its
  // readers pending unless the server already ran them after that write; a
  // binding that was pending when the request left and ran in it is done.
  function applyAll(answers, request, sentAt) {
    const writes = [];
    answers.forEach((answer, i) => apply(bindings[answer.binding], answer, [request, i], writes, i));
    const ranAfter = (binding, index) => answers.some((answer, j) => j > index && answer.binding === binding.index);
    for (const answer of answers) {
      const binding = bindings[answer.binding];
      if (pending.has(binding) && pending.get(binding) <= sentAt) pending.delete(binding);
    }
    for (const { key, index } of writes) {
      for (const reader of readers.get(key) || []) if (!ranAfter(reader, index)) trigger(reader);
    }
  }

  // A run is older than another if its request left first, or, in one
  // answer, if the server ran it first.
  const older = ([request, place], [otherRequest, otherPlace]) =>
    request < otherRequest || (request === otherRequest && place < otherPlace);

  function apply(binding, answer, run, writes, index) {
    binding.outputs.forEach(([id, name], i) => {
      const key = keyOf(id, name);
      if (newestAnswer.has(key) && older(run, newestAnswer.get(key))) return;
      newestAnswer.set(key, run);
      if (answer.outcome !== 'values') return;
      page.write(id, name, answer.outputs[i]);
      writes.push({ key, index });
    });
  }

  return {
    changed,
    // Page load: every binding runs once, with the initial values.
    start() {
      for (const binding of bindings) trigger(binding);
      queueDispatch();
    },
    idle: () => pending.size === 0 && underWay.size === 0,
    answered: () => answered,
  };
}
