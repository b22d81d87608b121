// The central system of the simulated site: an OCPP 1.6-J server on the
// ocpp-rpc package in strict mode (every message is checked against the
// official JSON schemas in both directions). It accepts any path and
// identity offering the "ocpp1.6" sub-protocol, over plain or TLS
// WebSockets; records every message as a JSON line; answers by script; sends
// any of the central system's requests; and counts every schema validation
// failure, whichever side made it.
//
// In a test:
//   const { CentralSystem } = require('../../tools/cs');
//   const cs = new CentralSystem({ logFile: 'cs.jsonl' });
//   await cs.start();                       // cs.url: ws://127.0.0.1:<port>
//   cs.script('BootNotification', { status: 'Pending', interval: 5, times: 1 });
//   await cs.waitFor((r) => r.kind === 'call' && r.action === 'BootNotification', 5000);
//   await cs.call('KSIM0001', 'Reset', { type: 'Soft' });
//   cs.counters.validationFailures.total
//   await cs.stop();
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const { EventEmitter } = require('events');
const { RPCServer, createRPCError, NOREPLY } = require('ocpp-rpc');

const PROTOCOL = 'ocpp1.6';

// The requests a central system may send to a charge point.
const CS_REQUESTS = [
    'CancelReservation', 'ChangeAvailability', 'ChangeConfiguration', 'ClearCache', 'ClearChargingProfile',
    'DataTransfer', 'GetCompositeSchedule', 'GetConfiguration', 'GetDiagnostics', 'GetLocalListVersion',
    'RemoteStartTransaction', 'RemoteStopTransaction', 'ReserveNow', 'Reset', 'SendLocalList',
    'SetChargingProfile', 'TriggerMessage', 'UnlockConnector', 'UpdateFirmware',
];

// Keys of a script entry that steer the answer rather than fill it.
const CONTROL_KEYS = new Set(['reply', 'delayMs', 'noReply', 'callError', 'drop', 'raw', 'times', 'identity']);

function nowIso() {
    return new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// The log line of a record; a payload nested too deep for JSON.stringify
// (a hostile frame sent on purpose) is written as a note.
function recordText(entry) {
    try {
        return JSON.stringify(entry);
    } catch (e) {
        const { payload, details, text, ...rest } = entry;
        return JSON.stringify({ ...rest, note: `not recordable: ${e.message}` });
    }
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

class CentralSystem extends EventEmitter {
    // options: host ('127.0.0.1'), port (0: any free port), tls ({key, cert}
    // PEM texts: wss), logFile (JSON lines appended), pingIntervalMs (the
    // server's WebSocket pings, 30000), callTimeoutMs (30000), heartbeatInterval
    // (the interval of the default BootNotification answer, 300), basicAuth
    // (an object user -> password: every connection must present one of
    // them with HTTP Basic authentication, else it is refused with 401).
    constructor(options = {}) {
        super();
        this.options = {
            host: '127.0.0.1', port: 0, tls: null, logFile: null, pingIntervalMs: 30000, callTimeoutMs: 30000,
            heartbeatInterval: 300, basicAuth: null, ...options,
        };
        this.records = [];
        this.counters = {
            validationFailures: { inbound: 0, outbound: 0, total: 0 },
            badMessages: 0,
            connections: 0,
            refused: 0,
            calls: {},
        };
        this._scripts = new Map();
        this._clients = new Map();
        this._refuse = null;
        this._nextTransactionId = 1;
        this._waiters = [];
        this._log = this.options.logFile ? fs.openSync(this.options.logFile, 'a') : null;
    }

    get url() {
        return `${this.options.tls ? 'wss' : 'ws'}://${this.options.host}:${this.port}`;
    }

    async start() {
        this._rpc = new RPCServer({
            protocols: [PROTOCOL],
            strictMode: true,
            pingIntervalMs: this.options.pingIntervalMs,
            callTimeoutMs: this.options.callTimeoutMs,
            respondWithDetailedErrors: true,
        });
        this._rpc.auth((accept, reject, handshake) => this._onHandshake(accept, reject, handshake));
        this._rpc.on('client', (client) => this._onClient(client));
        const tls = this.options.tls;
        this._http = tls ? https.createServer({ key: tls.key, cert: tls.cert }) : http.createServer();
        this._http.on('request', (req, res) => {
            res.statusCode = 404;
            res.end();
        });
        this._http.on('upgrade', this._rpc.handleUpgrade);
        await new Promise((resolve, reject) => {
            this._http.once('error', reject);
            this._http.listen(this.options.port, this.options.host, resolve);
        });
        this.port = this._http.address().port;
        this.record({ kind: 'listening', url: this.url });
        return this;
    }

    async stop() {
        for (const w of this._waiters) clearTimeout(w.timer);
        this._waiters = [];
        if (this._rpc) await this._rpc.close({ force: true });
        if (this._http) {
            this._http.closeAllConnections?.();
            await new Promise((resolve) => this._http.close(() => resolve()));
        }
        if (this._log !== null) fs.closeSync(this._log);
        this._log = null;
    }

    // ---- recording ----

    record(line) {
        const entry = { ts: new Date().toISOString(), ...line };
        this.records.push(entry);
        if (this._log !== null) fs.writeSync(this._log, recordText(entry) + '\n');
        for (const w of [...this._waiters]) {
            if (w.pred(entry)) {
                clearTimeout(w.timer);
                this._waiters.splice(this._waiters.indexOf(w), 1);
                w.resolve(entry);
            }
        }
        this.emit('record', entry);
        return entry;
    }

    // Resolves with the first record (already made, or made within timeoutMs)
    // that pred accepts; rejects with `what` after the deadline.
    waitFor(pred, timeoutMs = 10000, what = 'a central-system record') {
        const found = this.records.find(pred);
        if (found) return Promise.resolve(found);
        return new Promise((resolve, reject) => {
            const w = { pred, resolve };
            w.timer = setTimeout(() => {
                this._waiters.splice(this._waiters.indexOf(w), 1);
                reject(new Error(`central system: no ${what} within ${timeoutMs} ms`));
            }, timeoutMs);
            this._waiters.push(w);
        });
    }

    // ---- scripting ----

    // entry: fields merged into the default answer ({status: 'Rejected',
    // interval: 10}, {idTagInfo: {...}}, {transactionId: 7}) or under
    // "reply" (an object, or a function (params, identity) returning one);
    // "delayMs"; "noReply"; "callError": {code, description, details};
    // "drop" (the connection is closed instead of answering); "raw" (a text
    // sent instead, "$id" replaced by the message id); "times" (used that
    // many times, then forgotten). An array of entries is used in turn, each
    // as many times as its "times" (once without it). identity: one charge
    // point or '*'.
    script(action, entry, identity = (Array.isArray(entry) ? undefined : entry?.identity) ?? '*') {
        const entries = Array.isArray(entry) ? entry.map((e) => ({ times: 1, ...e })) : [{ ...entry }];
        this._scripts.set(`${identity}\u0000${action}`, entries);
    }

    clearScripts() {
        this._scripts.clear();
    }

    // Refuses the next `count` connection attempts (Infinity: until
    // acceptConnections) with an HTTP status.
    refuseConnections({ count = Infinity, status = 503, message = 'Service Unavailable' } = {}) {
        this._refuse = { count, status, message };
    }

    acceptConnections() {
        this._refuse = null;
    }

    // ---- the charge points ----

    identities() {
        return [...this._clients.keys()];
    }

    // Closes a charge point's connection: abruptly (no closing handshake)
    // unless graceful is true.
    async dropConnection(identity, { graceful = false } = {}) {
        const client = this._clients.get(identity);
        if (!client) throw new Error(`central system: ${identity} is not connected`);
        this.record({ kind: 'drop', identity, graceful });
        if (graceful) await client.close({ code: 1000, reason: 'closed by the central system' });
        else await client.close({ force: true, code: 1001, reason: 'dropped by the central system' });
    }

    // Sends one of the central system's requests and resolves with the
    // answer's payload (rejects on CALLERROR, time-out or schema failure).
    async call(identity, action, payload = {}, { timeoutMs } = {}) {
        if (!CS_REQUESTS.includes(action)) throw new Error(`central system: ${action} is not a central-system request`);
        const client = this._clients.get(identity);
        if (!client) throw new Error(`central system: ${identity} is not connected`);
        return client.call(action, payload, { callTimeoutMs: timeoutMs ?? this.options.callTimeoutMs });
    }

    // Sends a text as it is (a frame that breaks the rules on purpose).
    sendRaw(identity, text) {
        const client = this._clients.get(identity);
        if (!client) throw new Error(`central system: ${identity} is not connected`);
        client.sendRaw(text);
    }

    waitForClient(identity, timeoutMs = 10000) {
        return this.waitFor((r) => r.kind === 'connect' && r.identity === identity && this._clients.has(identity),
            timeoutMs, `connection of ${identity}`);
    }

    // ---- internals ----

    _onHandshake(accept, reject, handshake) {
        const base = {
            identity: handshake.identity,
            endpoint: handshake.endpoint,
            remoteAddress: handshake.remoteAddress,
            protocols: [...handshake.protocols],
            origin: handshake.headers.origin,
        };
        if (this._refuse && this._refuse.count > 0) {
            this._refuse.count -= 1;
            this.counters.refused += 1;
            this.record({ kind: 'refused', ...base, status: this._refuse.status });
            reject(this._refuse.status, this._refuse.message);
            return;
        }
        const auth = this._checkAuth(handshake.headers.authorization);
        base.authUser = auth.user;
        if (!auth.ok) {
            this.counters.refused += 1;
            this.record({ kind: 'refused', ...base, status: 401, reason: auth.reason });
            reject(401, 'Unauthorized');
            return;
        }
        if (!handshake.protocols.has(PROTOCOL)) {
            this.counters.refused += 1;
            this.record({ kind: 'refused', ...base, status: 400, reason: 'no ocpp1.6 sub-protocol' });
            reject(400, 'Sub-protocol ocpp1.6 required');
            return;
        }
        accept({ ...base }, PROTOCOL);
    }

    // The user of an Authorization header (Basic), and whether it passes the
    // basicAuth table (always, without a table). The password is never
    // recorded.
    _checkAuth(header) {
        let user;
        let password;
        const m = /^\s*basic\s+([A-Za-z0-9+/=]+)\s*$/i.exec(header || '');
        if (m) {
            const text = Buffer.from(m[1], 'base64').toString('utf8');
            const colon = text.indexOf(':');
            if (colon >= 0) {
                user = text.slice(0, colon);
                password = text.slice(colon + 1);
            }
        }
        const table = this.options.basicAuth;
        if (!table) return { ok: true, user };
        if (header === undefined) return { ok: false, user, reason: 'no credentials' };
        if (user === undefined) return { ok: false, user, reason: 'malformed credentials' };
        if (!Object.prototype.hasOwnProperty.call(table, user) || table[user] !== password)
            return { ok: false, user, reason: 'wrong credentials' };
        return { ok: true, user };
    }

    _onClient(client) {
        const identity = client.identity;
        const old = this._clients.get(identity);
        if (old && old !== client) old.close({ force: true, code: 1001, reason: 'replaced' }).catch(() => {});
        this._clients.set(identity, client);
        this.counters.connections += 1;
        const actions = new Map();
        this.record({ kind: 'connect', identity, endpoint: client.session.endpoint, protocol: client.protocol,
            remoteAddress: client.session.remoteAddress, origin: client.session.origin,
            authUser: client.session.authUser });
        client.on('message', ({ message, outbound }) => this._onMessage(identity, actions, message, outbound));
        client.on('strictValidationFailure', (e) => {
            const side = e.outbound ? 'outbound' : 'inbound';
            this.counters.validationFailures[side] += 1;
            this.counters.validationFailures.total += 1;
            this.record({ kind: 'validation', dir: e.outbound ? 'out' : 'in', identity, action: e.method,
                messageId: e.messageId, isCall: e.isCall, error: e.error?.message,
                code: e.error?.rpcErrorCode, params: e.params, result: e.result });
        });
        client.on('badMessage', ({ buffer, error }) => {
            this.counters.badMessages += 1;
            this.record({ kind: 'badMessage', identity, message: buffer.toString('utf8'), error: error?.message });
        });
        client.on('close', ({ code, reason }) => {
            if (this._clients.get(identity) === client) this._clients.delete(identity);
            this.record({ kind: 'disconnect', identity, code, reason: String(reason ?? '') });
        });
        client.handle((call) => this._answer(identity, client, call));
    }

    _onMessage(identity, actions, text, outbound) {
        const dir = outbound ? 'out' : 'in';
        let frame;
        try {
            frame = JSON.parse(text);
        } catch (e) {
            this.record({ kind: 'message', dir, identity, text });
            return;
        }
        if (!Array.isArray(frame)) {
            this.record({ kind: 'message', dir, identity, text });
            return;
        }
        const [type, messageId] = frame;
        if (type === 2) {
            actions.set(`${dir}\u0000${messageId}`, frame[2]);
            if (!outbound) this.counters.calls[frame[2]] = (this.counters.calls[frame[2]] || 0) + 1;
            this.record({ kind: 'call', dir, identity, messageId, action: frame[2], payload: frame[3] });
            return;
        }
        // An answer goes the other way from its call.
        const callDir = outbound ? 'in' : 'out';
        const action = actions.get(`${callDir}\u0000${messageId}`);
        actions.delete(`${callDir}\u0000${messageId}`);
        if (type === 3) this.record({ kind: 'result', dir, identity, messageId, action, payload: frame[2] });
        else if (type === 4)
            this.record({ kind: 'error', dir, identity, messageId, action, code: frame[2], description: frame[3],
                details: frame[4] });
        else this.record({ kind: 'message', dir, identity, text });
    }

    _takeScript(identity, action) {
        for (const key of [`${identity}\u0000${action}`, `*\u0000${action}`]) {
            const entries = this._scripts.get(key);
            if (!entries) continue;
            const entry = entries[0];
            if (entry.times !== undefined) {
                entry.times -= 1;
                if (entry.times <= 0) entries.shift();
                if (entries.length === 0) this._scripts.delete(key);
            }
            return entry;
        }
        return null;
    }

    _defaultReply(action) {
        switch (action) {
        case 'BootNotification':
            return { status: 'Accepted', currentTime: nowIso(), interval: this.options.heartbeatInterval };
        case 'Heartbeat': return { currentTime: nowIso() };
        case 'Authorize': return { idTagInfo: { status: 'Accepted' } };
        case 'StartTransaction': return { idTagInfo: { status: 'Accepted' } };
        case 'StopTransaction': return { idTagInfo: { status: 'Accepted' } };
        case 'DataTransfer': return { status: 'Accepted' };
        case 'MeterValues':
        case 'StatusNotification':
        case 'DiagnosticsStatusNotification':
        case 'FirmwareStatusNotification': return {};
        default: return null;
        }
    }

    async _answer(identity, client, { method, params, messageId }) {
        const entry = this._takeScript(identity, method);
        if (entry?.delayMs) await sleep(entry.delayMs);
        if (entry?.drop) {
            this.record({ kind: 'drop', identity, action: method, messageId });
            await client.close({ force: true, code: 1001, reason: 'dropped by script' });
            return NOREPLY;
        }
        if (entry?.noReply) {
            this.record({ kind: 'noReply', identity, action: method, messageId });
            return NOREPLY;
        }
        if (entry?.callError) {
            const e = entry.callError;
            throw createRPCError(e.code || 'InternalError', e.description || '', e.details || {});
        }
        if (entry?.raw !== undefined) {
            client.sendRaw(String(entry.raw).split('$id').join(messageId));
            return NOREPLY;
        }
        const base = this._defaultReply(method);
        if (base === null && !entry?.reply) throw createRPCError('NotImplemented', `${method} is not handled`);
        let reply = { ...(base || {}) };
        if (entry) {
            if (typeof entry.reply === 'function') reply = await entry.reply(params, identity);
            else if (entry.reply) reply = { ...reply, ...entry.reply };
            for (const [k, v] of Object.entries(entry)) if (!CONTROL_KEYS.has(k)) reply[k] = v;
        }
        // Transaction ids count up from 1 unless the script gives one.
        if (method === 'StartTransaction' && reply.transactionId === undefined) reply.transactionId = this._nextTransactionId++;
        return reply;
    }
}

module.exports = { CentralSystem, CS_REQUESTS, PROTOCOL, recordText };
