// Free ports for a test site, taken on every local address (the units all
// listen on one port, each on its own loopback address).
//
// Whole-system tests run side by side, each test file in a process of its
// own: a port is reserved for the whole system (a file per port in a shared
// directory, created exclusively, naming the reserving process) until the
// site that took it releases it or its process ends. The ports come from
// below the kernel's ephemeral range, which the kernel never hands out by
// itself (to a bind on port 0 or to an outgoing connection): a port known
// free stays free until the program it was meant for binds it.
'use strict';
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const FIRST = 20000;
const LAST = 32767;
const DIR = path.join(os.tmpdir(), 'zolt-test-ports');
const held = new Set();

function alive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch (e) {
        return e.code === 'EPERM';
    }
}

// Takes the reservation file of a port; one left by a process that has
// ended is taken over.
function reserve(port) {
    const file = path.join(DIR, String(port));
    for (let attempt = 0; attempt < 2; attempt++) {
        try {
            fs.writeFileSync(file, String(process.pid), { flag: 'wx' });
            held.add(port);
            return true;
        } catch (e) {
            if (e.code !== 'EEXIST') throw e;
            const owner = Number(fs.readFileSync(file, 'utf8').trim() || 0);
            if (owner && alive(owner)) return false;
            try {
                fs.unlinkSync(file);
            } catch (e2) {
                if (e2.code !== 'ENOENT') throw e2;
            }
        }
    }
    return false;
}

function canListen(port) {
    return new Promise((resolve) => {
        const s = net.createServer();
        s.unref();
        s.once('error', () => resolve(false));
        s.listen(port, '0.0.0.0', () => s.close(() => resolve(true)));
    });
}

let next = FIRST + ((process.pid * 7919) % (LAST - FIRST + 1));

// One free port, reserved for this process.
async function freePort() {
    fs.mkdirSync(DIR, { recursive: true });
    for (let tried = 0; tried <= LAST - FIRST; tried++) {
        const port = next;
        next = next >= LAST ? FIRST : next + 1;
        if (held.has(port) || !reserve(port)) continue;
        if (await canListen(port)) return port;
        release([port]);
    }
    throw new Error(`no free port from ${FIRST} to ${LAST}`);
}

// `count` distinct free ports.
async function freePorts(count) {
    const ports = [];
    while (ports.length < count) ports.push(await freePort());
    return ports;
}

// Gives reserved ports back.
function release(ports) {
    for (const port of ports) {
        if (!held.delete(port)) continue;
        try {
            fs.unlinkSync(path.join(DIR, String(port)));
        } catch (e) {
            // Already taken over or removed: nothing to give back.
        }
    }
}

process.on('exit', () => release([...held]));

module.exports = { freePort, freePorts, release };
