// Discovery: units answer the manager's multicast request with their
// descriptors. Multicast needs a route, so this file runs itself again
// inside a network namespace of its own (lib/netns.js).
'use strict';
const test = require('node:test');
const assert = require('assert');
const dgram = require('dgram');
const { inNetns, netnsUnavailable, runTestFileInNetns } = require('./lib/netns');

const GROUP = '224.82.46.46';
const PORT = 8282;

function frame(command, payload) {
    const body = Buffer.from(payload);
    const hdr = Buffer.alloc(20);
    hdr.writeUInt16LE(0xAAAA, 0);
    hdr.writeUInt32LE(body.length, 2);
    hdr.writeUInt16LE(command, 8);
    return Buffer.concat([hdr, body]);
}

if (!inNetns()) {
    const why = netnsUnavailable();
    test('discovery, in a network namespace made for it', { skip: why || false }, () => {
        const r = runTestFileInNetns(__filename);
        if (r.status !== 0) assert.fail(`inside the namespace:\n${r.output}`);
    });
} else {
    const fs = require('fs');
    const path = require('path');
    const { withSite, BIN } = require('./lib/site');
    const { request, waitForServer } = require('./lib/http');
    const { waitUntil } = require('./lib/units');
    test('units answer a discovery datagram from their own addresses with their descriptors', async () => {
        await withSite({ units: 3, cs: false, modem: false, monitoring: false, tic: false, seed: false,
            discoveryPort: PORT, klx2Args: ['--no-auto', '--master', '2'] }, async (site) => {
            assert.match(site.klx2.ready.discovery, /^on/);
            await site.klx2.request({ cmd: 'set', unit: 3, discoverable: false });
            // The manager's two sockets: identifications arrive on any address,
            // requests leave from the group address.
            const rx = dgram.createSocket({ type: 'udp4', reuseAddr: true });
            const tx = dgram.createSocket({ type: 'udp4', reuseAddr: true });
            const answers = [];
            rx.on('message', (msg, from) => {
                // The test's own group datagrams come back too, from 127.0.0.1.
                if (from.address !== '127.0.0.1' && msg.length >= 20 && msg.readUInt16LE(0) === 0xAAAA &&
                    msg.readUInt16LE(8) === 2001)
                    answers.push({ msg, from });
            });
            await new Promise((r) => rx.bind(PORT, '0.0.0.0', r));
            await new Promise((r) => tx.bind(PORT, GROUP, r));
            try {
                // Not a discovery request: no answer.
                tx.send(frame(2001, 'x'), PORT, GROUP);
                await site.unitLog.waitFor((l) => l.channel === 'udp' && l.dropped, 3000, 'the ignored datagram');
                tx.send(frame(2000, '192.168.50.2\0'), PORT, GROUP);
                const request = await site.unitLog.waitFor((l) => l.channel === 'udp' && l.name === 'Discovery', 3000, 'request');
                assert.strictEqual(request.text, '192.168.50.2');
                await site.unitLog.waitForCount((l) => l.channel === 'udp' && l.dir === 'out', 2, 3000, 'identifications');
                const deadline = Date.now() + 3000;
                while (answers.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
                assert.deepStrictEqual(answers.map((a) => a.from.address).sort(), ['127.0.0.2', '127.0.0.3'],
                    'units 1 and 2 answered, the undiscoverable unit 3 did not');
                for (const { msg, from } of answers) {
                    assert.strictEqual(msg.readUInt32LE(2), msg.length - 20, 'size field');
                    const decoded = await site.klx2.request({ cmd: 'decode', record: 'ConfigKLX2',
                        hex: msg.subarray(20).toString('hex') });
                    const unit = site.units.find((u) => u.address === from.address);
                    assert.strictEqual(decoded.data.serialNumber, unit.serial);
                    assert.strictEqual(decoded.data.ipv4Address.address, from.address);
                    assert.strictEqual(decoded.data.master, unit.unit === 2);
                }
            } finally {
                rx.close();
                tx.close();
            }
        });
    });

    // A hostile peer of the site network: identifications (2001) sent from
    // any local address, carrying any descriptor.
    async function identifier(site) {
        const sockets = new Map();
        const socketFor = async (address) => {
            if (!sockets.has(address)) {
                const s = dgram.createSocket('udp4');
                await new Promise((r, j) => { s.once('error', j); s.bind(0, address, r); });
                sockets.set(address, s);
            }
            return sockets.get(address);
        };
        return {
            async send(serial, address, from = address) {
                const { hex } = await site.klx2.request({ cmd: 'encode', record: 'ConfigKLX2',
                    fields: { serialNumber: serial, ipv4Address: { address } } });
                const s = await socketFor(from);
                await new Promise((r) => s.send(frame(2001, Buffer.from(hex, 'hex')), PORT, '127.0.0.1', r));
            },
            close: () => sockets.forEach((s) => s.close()),
        };
    }

    // More units of the site network, standing at addresses of their own
    // with identities of their own.
    async function moreUnits(site, name, units) {
        const file = path.join(site.dir, `${name}.json`);
        fs.writeFileSync(file, JSON.stringify(units.map((u) => ({ model: 'KLX2-22', firmware: '1.0.0', ...u }))));
        const log = site._log(name);
        const sim = site._spawn(name, BIN.klx2, ['--units-file', file, '--port', String(site.ports.chargepoint),
            '--http-port', '0', '--discovery-port', '0', '--log', log.file, '--control', path.join(site.dir, `${name}.sock`)]);
        await sim.start();
        return { sim, log };
    }

    const MANAGER = { units: 2, cs: false, modem: false, monitoring: false, tic: false, timeScale: 20,
        config: { PORT_UDP_DISCOVERY: PORT, log_level_discoveryMaster: 6 } };

    test('a configured unit\'s link never moves while it is up; after the unit was unreachable a while, a move is tried and kept only when the unit there names itself', async () => {
        await withSite(MANAGER, async (site) => {
            const [u1, u2] = site.units;
            // The first unit, moved to .9; a unit of another serial number at .10.
            const moved = await moreUnits(site, 'moved', [{ serial: u1.serial, address: '127.0.0.9' }]);
            const other = await moreUnits(site, 'other', [{ serial: 'EVIL0002', address: '127.0.0.10' }]);
            const peer = await identifier(site);
            try {
                await site.startManager();
                for (const u of [1, 2]) await site.unitLog.waitFor((l) => l.unit === u && l.event === 'connected', 30000, `unit ${u}'s link`);
                const logged = (re) => site.waitForManagerLog(re, 30000);
                // Sends until the manager logs the line (datagrams may be
                // lost, and a move waits for the unit to be gone a while).
                const sendUntil = async (serial, address, re) => {
                    const deadline = Date.now() + 60000;
                    while (!site.managerLog().some((l) => re.test(l))) {
                        if (Date.now() > deadline) throw new Error(`no manager log line ${re}`);
                        await peer.send(serial, address);
                        await new Promise((r) => setTimeout(r, 100));
                    }
                };

                // Up: the link stays, whatever the peer says.
                await sendUntil(u1.serial, '127.0.0.9', new RegExp(`${u1.serial} named from 127\\.0\\.0\\.9: its link is up`));
                assert.ok(!moved.log.poll().some((l) => l.event === 'connected'), 'the link never went to .9');
                assert.ok(!site.unitLog.poll().some((l) => l.unit === 1 && l.event === 'disconnected'), 'unit 1 kept its link');

                // Gone: not at once; after a while the link tries .9, where
                // the unit names itself; the address is kept and saved.
                await site.klx2.request({ cmd: 'online', unit: 1, online: false });
                await site.unitLog.waitFor((l) => l.unit === 1 && l.event === 'disconnected', 30000, 'unit 1 gone');
                await sendUntil(u1.serial, '127.0.0.9', new RegExp(`${u1.serial} named from 127\\.0\\.0\\.9: unreachable for`));
                await sendUntil(u1.serial, '127.0.0.9', new RegExp(`${u1.serial} unreachable: its link tries 127\\.0\\.0\\.9`));
                await moved.log.waitFor((l) => l.event === 'connected', 30000, 'the link at .9');
                await logged(new RegExp(`${u1.serial} moved to 127\\.0\\.0\\.9`));
                await waitUntil(() => site.readSeed().chargePoints.find((c) => c.serialNumber === u1.serial).ipv4Address === '127.0.0.9',
                    30000, 'the new address saved');
                // At most one move in a while: gone from .9, it is not moved again.
                await moved.sim.request({ cmd: 'online', unit: 1, online: false });
                await sendUntil(u1.serial, '127.0.0.2', new RegExp(`${u1.serial} named from 127\\.0\\.0\\.2: moved or tried within`));

                // A unit at the new address that names another serial number:
                // the link goes back, nothing is saved.
                await site.klx2.request({ cmd: 'online', unit: 2, online: false });
                await site.unitLog.waitFor((l) => l.unit === 2 && l.event === 'disconnected', 30000, 'unit 2 gone');
                await sendUntil(u2.serial, '127.0.0.10', new RegExp(`${u2.serial} unreachable: its link tries 127\\.0\\.0\\.10`));
                await other.log.waitFor((l) => l.event === 'connected', 30000, 'the link at .10');
                await logged(new RegExp(`${u2.serial} at 127\\.0\\.0\\.10 named itself EVIL0002: back to 127\\.0\\.0\\.3`));
                const from = site.unitLog.poll().length;
                await site.klx2.request({ cmd: 'online', unit: 2, online: true });
                await site.unitLog.waitFor((l) => l.unit === 2 && l.event === 'connected', 30000, 'unit 2 back at .3', from);
                assert.strictEqual(site.readSeed().chargePoints.find((c) => c.serialNumber === u2.serial).ipv4Address, '127.0.0.3');
            } finally {
                peer.close();
            }
        });
    });

    test('a flood of made-up units never keeps a real unit out of the discovery list', async () => {
        await withSite({ ...MANAGER, units: 1 }, async (site) => {
            const peer = await identifier(site);
            try {
                await site.startManager();
                const base = `http://127.0.0.1:${site.ports.http}`;
                await waitForServer(base);
                const listed = async () => ((await request(base, 'GET', '/db/config/listDiscovery')).json().listDiscovery || [])
                    .map((d) => d.serialNumber);
                for (let i = 0; i < 300; i++) await peer.send(`FAKE${i}`, `127.0.${1 + Math.floor(i / 200)}.${1 + (i % 200)}`);
                // The last made-up unit is listed (datagrams may be lost:
                // it is sent again until it is).
                await waitUntil(async () => {
                    await peer.send('FAKE299', '127.0.2.100');
                    return (await listed()).includes('FAKE299');
                }, 30000, 'the last made-up unit listed');
                const unit = site.units[0];
                await waitUntil(async () => {
                    await peer.send(unit.serial, unit.address);
                    return (await listed()).includes(unit.serial);
                }, 30000, 'the real unit listed');
                const serials = await listed();
                assert.ok(serials.length <= 256, `${serials.length} listed`);
                assert.ok(!serials.includes('FAKE0'), 'the oldest made-up units went first');
            } finally {
                peer.close();
            }
        });
    });
}
