// Malformed update requests against the real server: a request that is
// malformed as a whole gets a 4xx; a malformed value fails its own run alone,
// while a sound run beside it in the same request still gives values. No
// answer tells why, nothing reaches data/ or the log, and the server goes on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BINDINGS, COUNT_TABLE, DAILY_VISITS, DOMAIN_RANKING, FAILURE_LINE, SEARCH_PAIR, SMALL_STORE, UPLOAD, appPerFile,
  outputsOf, postUpdate, rawBody, rawRequest, savedCopies, scratchFolder, servesNormally, startApp, updateBody,
  uploadBody, waitFor,
} from './client.mjs';

const app = appPerFile('malformed');

// Words of the reasons that the server knows for a failure; none may reach a client.
const REASON_WORDS = /index|range|must|needs|JSON|json|too long|unknown|longer|wrong|malformed|expected|comma|base64|cannot|store record|exception|what\(\)/;

const run = (binding, inputs) => ({ binding, inputs });
const goodRun = (part) => run(COUNT_TABLE, [part]);
const deep = (depth) => '['.repeat(depth) + ']'.repeat(depth);
const header = (runs, parts) => JSON.stringify({ runs, parts });

// Whole requests that cannot be read.
const BAD_REQUESTS = [
  ['an empty body', Buffer.alloc(0)],
  ['a body that is not the wire form', Buffer.from('{"runs":[],"parts":[]}')],
  ['a header that is not JSON', rawBody('not json at all')],
  ['a header length of nine digits', Buffer.from('123456789\n{}')],
  ['a header length longer than the body', Buffer.from('50\n{"runs":[],"parts":[]}')],
  ['a truncated header', rawBody(`{"runs":[{"binding":${DAILY_VISITS},"inputs":[0]}],"parts":[{"form":"json",`)],
  ['a header nested a hundred thousand deep', rawBody(deep(100_000))],
  ['a header past a megabyte', rawBody(`{"runs":[],"parts":[],"values":["${'a'.repeat(1 << 20)}"]}`)],
  ['trailing content after the header', rawBody('{"runs":[],"parts":[]} {}')],
  ['a second closing brace after the header', rawBody('{"runs":[],"parts":[]}}')],
  ['a header that is not UTF-8', rawBody(Buffer.concat([Buffer.from('{"runs":[],"parts":[],"'), Buffer.from([0xff]), Buffer.from('":1}')]))],
  ['a binding given as a text', rawBody(header([run(String(DAILY_VISITS), [0])], [{ form: 'json', size: 4 }]), [Buffer.from('null')])],
  ['inputs given as a number', rawBody(header([run(DAILY_VISITS, 0)], [{ form: 'json', size: 4 }]), [Buffer.from('null')])],
  ['an input index given as a list', rawBody(header([run(DAILY_VISITS, [[0]])], [{ form: 'json', size: 4 }]), [Buffer.from('null')])],
  ['runs given as an object', rawBody('{"runs":{},"parts":[]}')],
  ['a negative part size', rawBody('{"runs":[],"parts":[{"form":"json","size":-4}]}', [Buffer.from('null')])],
  ['a fractional part size', rawBody('{"runs":[],"parts":[{"form":"json","size":4.0}]}', [Buffer.from('null')])],
  ['a part form given as a number', rawBody('{"runs":[],"parts":[{"form":1,"size":4}]}', [Buffer.from('null')])],
  ['an unknown part form', rawBody('{"runs":[],"parts":[{"form":"blob","size":4}]}', [Buffer.from('null')])],
  ['too few inputs', updateBody([run(DOMAIN_RANKING, [0])], [['json', '10']])],
  ['too many inputs', updateBody([run(UPLOAD, [0, 0])], [['json', 'null']])],
  ['an input index past the parts', updateBody([run(DAILY_VISITS, [1])], [['json', 'null']])],
  ['an unknown binding', updateBody([run(BINDINGS.length, [0])], [['json', 'null']])],
  ['a binding beyond 64 bits', rawBody('{"runs":[{"binding":18446744073709551616,"inputs":[0]}],"parts":[{"form":"json","size":4}]}', [Buffer.from('null')])],
  ['a part size beyond 64 bits', rawBody('{"runs":[],"parts":[{"form":"json","size":99999999999999999999999}]}', [Buffer.from('null')])],
  ['an input index of 1e400', rawBody(`{"runs":[{"binding":${DAILY_VISITS},"inputs":[1e400]}],"parts":[{"form":"json","size":4}]}`, [Buffer.from('null')])],
  ['parts longer than the body', rawBody('{"runs":[],"parts":[{"form":"json","size":100}]}', [Buffer.from('null')])],
  ['a body longer than its parts', rawBody('{"runs":[],"parts":[{"form":"json","size":4}]}', [Buffer.from('null trailing')])],
  ['a repeated member', rawBody('{"runs":[],"runs":[],"parts":[]}')],
  ['a raw text part', rawBody('{"runs":[],"parts":[{"form":"text","size":4}]}', [Buffer.from('QUJD')])],
  ['a file part without a type', rawBody('{"runs":[],"parts":[{"form":"file","size":4}]}', [Buffer.from('QUJD')])],
  ['a file type with a comma', rawBody('{"runs":[],"parts":[{"form":"file","size":4,"type":"a/b,c"}]}', [Buffer.from('QUJD')])],
  ['a file type without a subtype', rawBody('{"runs":[],"parts":[{"form":"file","size":4,"type":"text"}]}', [Buffer.from('QUJD')])],
  ['a file type with a parameter', rawBody('{"runs":[],"parts":[{"form":"file","size":4,"type":"text/plain;a=b"}]}', [Buffer.from('QUJD')])],
  ['a binary part without a codec', rawBody('{"runs":[],"parts":[{"form":"binary","size":4}]}', [Buffer.from('QUJD')])],
  ['a codec name with a quote', rawBody('{"runs":[],"parts":[{"form":"binary","size":4,"codec":"a\\"b"}]}', [Buffer.from('QUJD')])],
];

// Values that one run cannot use: [what, binding, inputs as [form, bytes]].
const store = (text) => ['json', text];
const BAD_VALUES = [
  ['a store that is a number', DAILY_VISITS, [store('5')]],
  ['a store that is a list', COUNT_TABLE, [store('[]')]],
  ['a store sent as a file', DAILY_VISITS, [['file', SMALL_STORE]]],
  ['a store of binary garbage', DAILY_VISITS, [['binary', Buffer.from('QVSTORE\x01garbage')]]],
  ['a store record cut short', COUNT_TABLE, [['binary', Buffer.from('QVSTORE\x01\x05\x00\x00\x00\x00\x00\x00\x00')]]],
  ['a store of the JSON text sent as binary', SEARCH_PAIR, [['binary', SMALL_STORE]]],
  ['a visit row of two fields', DAILY_VISITS, [store('{"history_data":[[1,2]],"search_word":[]}')]],
  ['a visit row of ten fields', COUNT_TABLE, [store('{"history_data":[[1,"u","t",0,0,1,0,0,0,0]],"search_word":[]}')]],
  ['a boolean in a visit row', DAILY_VISITS, [store('{"history_data":[[1,"u","t",0,0,true,0,0,0]],"search_word":[]}')]],
  ['an object in a visit row', COUNT_TABLE, [store('{"history_data":[[{},"u","t",0,0,1,0,0,0]],"search_word":[]}')]],
  ['a visit time beyond 64 bits', DAILY_VISITS, [store('{"history_data":[[1,"u","t",0,0,99999999999999999999999,0,0,0]],"search_word":[]}')]],
  ['a store without its search list', DAILY_VISITS, [store('{"history_data":[]}')]],
  ['a store with an extra member', DAILY_VISITS, [store('{"history_data":[],"search_word":[],"x":1}')]],
  ['a store with a repeated member', DAILY_VISITS, [store('{"history_data":[],"history_data":[],"search_word":[]}')]],
  ['an error marker in place of the visit list', DAILY_VISITS, [store('{"history_data":"error","search_word":[]}')]],
  ['another text in place of the search list', SEARCH_PAIR, [store('{"history_data":[],"search_word":"err"}')]],
  ['a search row of three fields', SEARCH_PAIR, [store('{"history_data":[],"search_word":[[1,"x","u"]]}')]],
  ['trailing content after the store', DAILY_VISITS, [store(`${SMALL_STORE} x`)]],
  ['a second closing brace after the store', COUNT_TABLE, [store(`${SMALL_STORE}}`)]],
  ['a store nested a hundred thousand deep', DAILY_VISITS, [store(`{"history_data":[${deep(100_000)}],"search_word":[]}`)]],
  ['a store truncated in a row', COUNT_TABLE, [store(SMALL_STORE.slice(0, 60))]],
  ['a store text that is not UTF-8', DAILY_VISITS, [['json', Buffer.concat([Buffer.from('{"history_data":[[1,"'), Buffer.from([0xc3, 0x28]), Buffer.from('","t",0,0,1,0,0,0]],"search_word":[]}')])]]],
  ['a count box holding a list nested deep', DOMAIN_RANKING, [store(deep(100_000)), store(SMALL_STORE)]],
  ['a count box holding a number with trailing content', DOMAIN_RANKING, [store('10 x'), store(SMALL_STORE)]],
  ['upload contents that are a number', UPLOAD, [store('5')]],
  ['upload contents that are a list', UPLOAD, [store('["data:,QUJD"]')]],
  ['a data URL with two commas', UPLOAD, [store(JSON.stringify('data:application/octet-stream;base64,QUJD,QUJD'))]],
  ['a data URL without a comma', UPLOAD, [store(JSON.stringify('data:application/octet-stream;base64;QUJD'))]],
  ['a payload of the URL-safe alphabet', UPLOAD, [store(JSON.stringify('data:application/octet-stream;base64,-_-_'))]],
  ['a payload with a line break', UPLOAD, [store(JSON.stringify('data:application/octet-stream;base64,QUJD\nQUJD'))]],
  ['a payload cut short of a group', UPLOAD, [store(JSON.stringify('data:application/octet-stream;base64,QUJDR'))]],
  ['padding inside the payload', UPLOAD, [store(JSON.stringify('data:application/octet-stream;base64,QQ==QUJD'))]],
  ['three padding signs', UPLOAD, [store(JSON.stringify('data:application/octet-stream;base64,Q==='))]],
  ['a payload with a NUL byte', UPLOAD, [store(JSON.stringify('data:application/octet-stream;base64,QU\u0000D'))]],
];

// Values that are odd but well-formed: any contained outcome will do.
const ODD_VALUES = [
  ['a count box of a megabyte of digits', DOMAIN_RANKING, [store('9'.repeat(1 << 20)), store(SMALL_STORE)]],
  ['a count box text of a megabyte of digits', DOMAIN_RANKING, [store(`"${'9'.repeat(1 << 20)}"`), store(SMALL_STORE)]],
  ['a count box of minus a megabyte of digits', DOMAIN_RANKING, [store(`-${'9'.repeat(1 << 20)}`), store(SMALL_STORE)]],
  ['a count box of 1e999999', DOMAIN_RANKING, [store('1e999999'), store(SMALL_STORE)]],
  ['an empty store object', COUNT_TABLE, [store('{}')]],
];

// The answer's header names the form of each part ("json"), which tells no reason.
const PART_FORMS = /"parts":\[(\{"form":"(json|binary)"(,"codec":"[^"]*")?,"size":\d+\},?)*\]/;

function checkNoReason(bytes) {
  assert.doesNotMatch(bytes.toString('latin1').replace(PART_FORMS, '"parts":[]'), REASON_WORDS);
}

for (const [what, body] of BAD_REQUESTS) {
  test(`${what}: 4xx`, async () => {
    const { status, bytes } = await postUpdate(app.server, body);
    assert.ok(status >= 400 && status < 500, `status ${status}`);
    checkNoReason(bytes);
    assert.ok(await servesNormally(app.server));
  });
}

// Sends the bad run first and a sound run on a sound store beside it.
async function runBeside(binding, inputs) {
  const parts = [...inputs, ['json', SMALL_STORE]];
  const body = updateBody([run(binding, inputs.map((_, i) => i)), goodRun(inputs.length)], parts);
  const { status, answer, bytes } = await postUpdate(app.server, body);
  assert.equal(status, 200);
  const [bad, good] = answer.runs;
  assert.equal(bad.binding, binding);
  assert.equal(good.binding, COUNT_TABLE);
  assert.equal(good.outcome, 'values', 'the sound run beside it');
  return { bad, answer, bytes };
}

for (const [what, binding, inputs] of BAD_VALUES) {
  test(`${what}: an error for that run alone`, async () => {
    const { bad, bytes } = await runBeside(binding, inputs);
    assert.deepEqual(bad, { binding, outcome: 'error' });
    checkNoReason(bytes);
    assert.ok(await servesNormally(app.server));
  });
}

for (const [what, binding, inputs] of ODD_VALUES) {
  test(`${what}: a contained outcome`, async (t) => {
    const { bad, answer } = await runBeside(binding, inputs);
    assert.ok(['values', 'decline', 'error'].includes(bad.outcome));
    if (binding === UPLOAD && bad.outcome === 'values') assert.deepEqual(outputsOf(answer, bad), ['null']);
    t.diagnostic(`outcome: ${bad.outcome}`);
    assert.ok(await servesNormally(app.server));
  });
}

// A Content-Length that no buffer can hold, or that no number can: the body
// is never waited for, and the answer is a 4xx all the same.
for (const length of ['9000000000000000000', '99999999999999999999999']) {
  test(`a Content-Length of ${length}: 4xx`, async () => {
    const status = await rawRequest(app.server, `POST /_update HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
      `Content-Length: ${length}\r\nConnection: close\r\n\r\n22\n{"runs":[],"parts":[]}`);
    assert.ok(status === null || (status >= 400 && status < 500), `status ${status}`);
    assert.ok(await servesNormally(app.server));
  });
}

// JSON null spelt with blanks is still null: like the page load, an upload
// without contents. Each is the first request of a fresh server, whose worker
// threads hold nothing yet.
for (const contents of [' null', 'null\n', '\tnull ']) {
  test(`upload contents of JSON null spelt ${JSON.stringify(contents)}: a contained outcome`, async (t) => {
    const fresh = scratchFolder('null-contents');
    const own = await startApp(fresh.folder);
    try {
      const { status, answer } = await postUpdate(own, updateBody([run(UPLOAD, [0])], [['json', contents]]));
      assert.equal(status, 200);
      const [first] = answer.runs;
      assert.ok(['values', 'error'].includes(first.outcome));
      if (first.outcome === 'values') assert.deepEqual(outputsOf(answer, first), ['null']);
      t.diagnostic(`outcome: ${first.outcome}`);
      assert.ok(await servesNormally(own));
      assert.deepEqual(savedCopies(fresh.folder), []);
      assert.deepEqual(own.output, []);
    } finally {
      await own.stop();
      fresh.remove();
    }
  });
}

test('none of these requests wrote a saved copy or a log line', async () => {
  // An upload after all of them: its line and its copy are the only ones.
  const { answer } = await postUpdate(app.server, uploadBody(Buffer.from('not a database')));
  assert.equal(answer.runs[0].outcome, 'values');
  await waitFor(() => app.server.output.length > 0);
  assert.equal(app.server.output.length, 1);
  assert.match(app.server.output[0], FAILURE_LINE);
  assert.equal(savedCopies(app.scratch.folder).length, 1);
});
