// A second, independent central system for the whole-system tests: an OCPP
// 1.6-J server on the @voltbras/ts-ocpp package, which reads the messages
// itself. It validates every request a charge point sends against its own
// copy of the OCPP 1.6 schemas and answers an invalid one with a CALLERROR
// (the handler never sees it); it validates every request it sends. It does
// not validate the answers it receives: this adapter checks them with the
// package's own response validator. Same shape as tools/cs for what the
// scenario needs: records, waitFor, call, offline/online.
//
//   const { AltCentralSystem } = require('../../tools/cs-alt');
//   const cs = new AltCentralSystem({ logFile: 'cs-alt.jsonl' });
//   await cs.start();                        // cs.url: ws://127.0.0.1:<port>
//   await cs.waitFor((r) => r.kind === 'call' && r.action === 'BootNotification', 5000);
//   await cs.call('KSIM0001', 'GetConfiguration', {});
//   await cs.offline(); ... await cs.online();
//   cs.counters.validationFailures.total
//   await cs.stop();
//
// What the package cannot do, and so the adapter does not either: TLS (its
// server is plain HTTP), HTTP Basic authentication of the charge points (no
// hook in its handshake), refusing a connection at the handshake (offline
// here closes the whole server and opens a new one on the same port later).
'use strict';

const fs = require('fs');
const { EventEmitter } = require('events');
const { CentralSystem } = require('@voltbras/ts-ocpp');
const { centralSystemActions } = require('@voltbras/ts-ocpp/dist/messages/cs');
const { validateMessageResponse } = require('@voltbras/ts-ocpp/dist/messages/validation');

const OCPP = 'v1.6-json';

function nowIso() {
    return new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
}

class AltCentralSystem extends EventEmitter {
    // options: host ('127.0.0.1'), port (0: any free port, kept across
    // offline/online), logFile (JSON lines appended), callTimeoutMs (30000),
    // heartbeatInterval (300).
    constructor(options = {}) {
        super();
        this.options = { host: '127.0.0.1', port: 0, logFile: null, callTimeoutMs: 30000, heartbeatInterval: 300,
            ...options };
        this.records = [];
        this.counters = { validationFailures: { inbound: 0, outbound: 0, total: 0 }, connections: 0, calls: {} };
        this._waiters = [];
        this._nextTransactionId = 1;
        this._connected = new Set();
        this._log = this.options.logFile ? fs.openSync(this.options.logFile, 'a') : null;
    }

    get url() {
        return `ws://${this.options.host}:${this.port}`;
    }

    async start() {
        await this._open(this.options.port);
        this.record({ kind: 'listening', url: this.url });
        return this;
    }

    async stop() {
        for (const w of this._waiters) clearTimeout(w.timer);
        this._waiters = [];
        await this._close();
        if (this._log !== null) fs.closeSync(this._log);
        this._log = null;
    }

    // The central system goes away: every connection ends, nothing listens.
    async offline() {
        this.record({ kind: 'offline' });
        await this._close();
    }

    // Back on the same port.
    async online() {
        await this._open(this.port);
        this.record({ kind: 'online' });
    }

    isConnected(identity) {
        return this._connected.has(identity);
    }

    // ---- recording ----

    record(line) {
        const entry = { ts: new Date().toISOString(), ...line };
        this.records.push(entry);
        if (this._log !== null) fs.writeSync(this._log, JSON.stringify(entry) + '\n');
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

    waitFor(pred, timeoutMs = 10000, what = 'a central-system record') {
        const found = this.records.find(pred);
        if (found) return Promise.resolve(found);
        return new Promise((resolve, reject) => {
            const w = { pred, resolve };
            w.timer = setTimeout(() => {
                this._waiters.splice(this._waiters.indexOf(w), 1);
                reject(new Error(`central system (ts-ocpp): no ${what} within ${timeoutMs} ms`));
            }, timeoutMs);
            this._waiters.push(w);
        });
    }

    // One of the central system's requests; resolves with the answer's
    // payload once the package's response schema accepts it, rejects on a
    // CALLERROR, a time-out, or an answer that does not validate.
    async call(identity, action, payload = {}) {
        const answer = await this._cs.sendRequest({ chargePointId: identity, ocppVersion: OCPP, action, payload });
        if (answer.isLeft()) {
            const e = answer.extract();
            // The package checks its own request before it goes out.
            if (e.name === 'OCPPApplicationError') this._failure('outbound', identity, action, e.message, payload);
            throw new Error(`${action} to ${identity}: ${e.name}: ${e.message}` +
                (e.errorCode ? ` (${e.errorCode} ${e.errorDescription || ''})` : ''));
        }
        const result = answer.extract();
        const valid = validateMessageResponse(action, result, centralSystemActions);
        if (valid.isLeft()) {
            this._failure('inbound', identity, action, valid.extract().message, result);
            throw new Error(`${action} to ${identity}: the answer does not validate: ${valid.extract().message}`);
        }
        return result;
    }

    // ---- internals ----

    _failure(side, identity, action, error, payload) {
        this.counters.validationFailures[side] += 1;
        this.counters.validationFailures.total += 1;
        this.record({ kind: 'validation', dir: side === 'inbound' ? 'in' : 'out', identity, action, error, payload });
    }

    async _open(port) {
        const cs = new CentralSystem(port, (request, meta) => this._answer(request, meta), {
            host: this.options.host,
            websocketRequestTimeout: this.options.callTimeoutMs,
            onWebsocketRequestResponse: (initiator, type, message, meta) => this._onMessage(initiator, type, message, meta),
            onWebsocketError: (error, meta) => this.record({ kind: 'socketError', identity: meta.chargePointId, error: error.message }),
        });
        cs.addConnectionListener((identity, status) => {
            if (status === 'connected') {
                this._connected.add(identity);
                this.counters.connections += 1;
                this.record({ kind: 'connect', identity });
            } else {
                this._connected.delete(identity);
                this.record({ kind: 'disconnect', identity });
            }
        });
        await new Promise((resolve, reject) => {
            if (cs.httpServer.listening) return resolve();
            cs.httpServer.once('listening', resolve);
            cs.httpServer.once('error', reject);
        });
        this._cs = cs;
        this.port = cs.httpServer.address().port;
    }

    async _close() {
        const cs = this._cs;
        this._cs = null;
        if (!cs) return;
        // The package's close waits for the connections to end: they are
        // ended first (abruptly, as a central system that goes away).
        for (const client of cs.websocketsServer.clients) client.terminate();
        await cs.close();
    }

    _onMessage(initiator, type, message, meta) {
        const identity = meta.chargePointId;
        if (initiator === 'chargepoint' && type === 'request') {
            this.counters.calls[message.action] = (this.counters.calls[message.action] || 0) + 1;
            this.record({ kind: 'call', dir: 'in', identity, messageId: message.id, action: message.action,
                payload: message.payload });
        } else if (initiator === 'chargepoint' && type === 'response') {
            if (message.type === 4) {
                // The package refuses a request its schema does not accept.
                if (/ValidationError/.test(message.errorDescription || '')) this._failure('inbound', identity, undefined, message.errorDescription);
                this.record({ kind: 'error', dir: 'out', identity, messageId: message.id, code: message.errorCode,
                    description: message.errorDescription });
            } else this.record({ kind: 'result', dir: 'out', identity, messageId: message.id, payload: message.payload });
        } else if (initiator === 'central-system' && type === 'request') {
            this.record({ kind: 'call', dir: 'out', identity, messageId: message.id, action: message.action,
                payload: message.payload });
        } else if (message.type === 4) {
            this.record({ kind: 'error', dir: 'in', identity, messageId: message.id, code: message.errorCode,
                description: message.errorDescription });
        } else {
            this.record({ kind: 'result', dir: 'in', identity, messageId: message.id, payload: message.payload });
        }
    }

    _answer(request, { chargePointId }) {
        const r = { action: request.action, ocppVersion: request.ocppVersion };
        switch (request.action) {
        case 'BootNotification':
            return { ...r, status: 'Accepted', currentTime: nowIso(), interval: this.options.heartbeatInterval };
        case 'Heartbeat': return { ...r, currentTime: nowIso() };
        case 'Authorize': return { ...r, idTagInfo: { status: 'Accepted' } };
        case 'StartTransaction':
            return { ...r, idTagInfo: { status: 'Accepted' }, transactionId: this._nextTransactionId++ };
        case 'StopTransaction': return { ...r, idTagInfo: { status: 'Accepted' } };
        case 'DataTransfer': return { ...r, status: 'Accepted' };
        case 'MeterValues':
        case 'StatusNotification':
        case 'DiagnosticsStatusNotification':
        case 'FirmwareStatusNotification': return r;
        default: throw new Error(`${request.action} from ${chargePointId} is not handled`);
        }
    }
}

module.exports = { AltCentralSystem };
