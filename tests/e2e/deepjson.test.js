// JSON texts nested far deeper than any record of the system, from the
// central system and from a REST client, through the whole manager: each is
// refused as malformed (a CALLERROR for a CALL, an unusable answer for a
// CALLRESULT, 400 for a body), and the manager goes on serving.
'use strict';
const test = require('node:test');
const assert = require('assert');
const { withSite } = require('./lib/site');
const { unitFrame, csCall } = require('./lib/units');
const { request, waitForServer } = require('./lib/http');

const SITE = { units: 1, timeScale: 20, modem: false, monitoring: false, tic: false };
const SERIAL = 'KSIM0001';
// The deepest array that fits the session's 100 kB receive buffer with the
// frame around it; far beyond what the threads' stacks would hold.
const WS_DEPTH = 50000;
// A REST body may be up to 1 MiB.
const REST_DEPTH = 100000;

const nested = (n) => '['.repeat(n) + ']'.repeat(n);

function authorize(site, idTag) {
    return site.klx2.request({ cmd: 'send', unit: 1, event: 'Authorize', fields: { idTag }, await: true },
        { timeoutMs: 30000 });
}

test('a CALL and a CALLRESULT nested 50 000 deep from the central system: the CALL gets a FormationViolation, the answer counts as unusable, the session goes on', async () => {
    await withSite(SITE, async (site) => {
        await site.startManager();
        await unitFrame(site, 1, 'in', 'BootNotification', (l) => l.data?.status === 'Accepted', 30000);

        site.cs.sendRaw(SERIAL, `[2,"deep-call","DataTransfer",{"vendorId":"X","data":${JSON.stringify(nested(1000))}}]`);
        site.cs.sendRaw(SERIAL, `[2,"deep-call-2","DataTransfer",{"vendorId":"X","x":${nested(WS_DEPTH)}}]`);
        const refused = await site.cs.waitFor((r) => r.kind === 'error' && r.dir === 'in' && r.messageId === 'deep-call-2',
            10000, 'the CALLERROR for the deep CALL');
        assert.strictEqual(refused.code, 'FormationViolation');
        // Brackets inside a string are no nesting at all: served.
        const served = await site.cs.waitFor((r) => r.dir === 'in' && r.messageId === 'deep-call', 10000, 'the answer to the CALL');
        assert.strictEqual(served.kind, 'result');

        // The answer to the unit's Authorize is nested as deep: not a usable
        // answer, so the unit is answered from the manager's own lists.
        site.cs.script('Authorize', { raw: `[3,"$id",{"idTagInfo":{"status":"Accepted"},"x":${nested(WS_DEPTH)}}]`, times: 1 });
        const deep = await authorize(site, 'DEEP-ANSWER');
        assert.ok(deep.answered);
        assert.notStrictEqual(deep.data.idTagInfo.status, 'Accepted');
        // The same session answers the next one.
        const next = await authorize(site, 'NEXT');
        assert.strictEqual(next.data.idTagInfo.status, 'Accepted');
        assert.strictEqual(site.cs.records.filter((r) => r.kind === 'connect').length, 1, 'one connection all along');
        assert.strictEqual(site.manager.exitCode, undefined);
        await csCall(site, SERIAL, 'Authorize', (r) => r.payload.idTag === 'NEXT');
    });
});

test('a REST body nested 100 000 deep is answered 400 with its cause; the server goes on', async () => {
    await withSite({ ...SITE, cs: false }, async (site) => {
        await site.startManager();
        const base = `http://127.0.0.1:${site.ports.http}`;
        await waitForServer(base);
        const objects = '{"a":'.repeat(REST_DEPTH) + '1' + '}'.repeat(REST_DEPTH);
        for (const [method, uri, body] of [
            ['PUT', '/db/config/smartCharging', objects],
            ['PUT', '/db/config/smartCharging', `{"currentMaxHC_L1":${nested(REST_DEPTH)}}`],
            ['POST', '/db/idTagInfoList', `{"idTag":"X","idTagInfo":${nested(REST_DEPTH)}}`],
            ['POST', '/db/config/listChargePoint/permute', nested(REST_DEPTH)],
        ]) {
            const r = await request(base, method, uri, body);
            assert.strictEqual(r.status, 400, `${method} ${uri}: ${r.text}`);
            assert.match(r.text, /nested deeper than 64 levels/);
        }
        // A body at the depth of the records is served as before.
        const put = await request(base, 'PUT', '/db/config/smartCharging', '{"currentMaxHC_L1":20}');
        assert.strictEqual(put.status, 200, put.text);
        assert.strictEqual(site.manager.exitCode, undefined);
    });
});
