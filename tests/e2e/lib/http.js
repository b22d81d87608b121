// HTTP toward the running manager: fetch for ordinary requests (kept-alive
// connections, as a browser's), and a raw socket for requests no ordinary
// client sends (HTTP/1.0, a GET with a body, an announced length that is
// never sent).
//
// The manager protects its interface by default (digest authentication with
// the password it generates at its first start): a site registers its
// credentials here when it starts its manager (registerCredentials), and
// every request below then authenticates by itself (RFC 7616 digest, MD5,
// qop "auth", the nonce of the last challenge with its count), and carries
// the header the manager asks of every request that changes something
// (CLIENT_HEADER). A test that means to send a request without them says
// so: { auth: false } and a header given as null.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const path = require('path');

// The header only the manager's own pages and clients send.
const CLIENT_HEADER = ['X-Requested-With', 'zolt-e2e'];

// host:port -> { credentials: () => ({ user, password }) | null, nonce, realm, nc }
const servers = new Map();

function keyOf(base) {
    const u = new URL(base);
    return `${u.hostname}:${u.port}`;
}

// The credentials of the manager at base (a function, called when a
// challenge comes: the password may be made only once the manager runs).
function registerCredentials(base, credentials) {
    servers.set(keyOf(base), { credentials, nonce: null, realm: null, nc: 0 });
}

function forgetCredentials(base) {
    servers.delete(keyOf(base));
}

const md5 = (t) => crypto.createHash('md5').update(t).digest('hex');

// The parameters of a WWW-Authenticate: Digest challenge.
function parseChallenge(header) {
    if (!header || !/^\s*Digest\s/i.test(header)) return null;
    const out = {};
    const re = /([A-Za-z0-9_-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^,\s]+))/g;
    let m;
    while ((m = re.exec(header))) out[m[1].toLowerCase()] = m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : m[3];
    return out;
}

// An Authorization header for one request (the next count of the nonce).
function digestHeader({ user, password }, realm, nonce, nc, method, uri) {
    const count = nc.toString(16).padStart(8, '0');
    const cnonce = crypto.randomBytes(8).toString('hex');
    const ha1 = md5(`${user}:${realm}:${password}`);
    const response = md5(`${ha1}:${nonce}:${count}:${cnonce}:auth:${md5(`${method}:${uri}`)}`);
    return `Digest username="${user}", realm="${realm}", nonce="${nonce}", uri="${uri}", qop=auth, ` +
        `nc=${count}, cnonce="${cnonce}", response="${response}", algorithm=MD5`;
}

// Takes the nonce of a 401's challenge; true when one came.
function takeChallenge(state, header) {
    const c = parseChallenge(header);
    if (!c || !c.nonce) return false;
    state.nonce = c.nonce;
    state.realm = c.realm;
    state.nc = 0;
    return true;
}

// The Authorization header for a request, or null (no credentials, or no
// nonce yet).
function authorizationFor(state, method, uri) {
    const creds = state && state.nonce && state.credentials();
    if (!creds) return null;
    state.nc += 1;
    return digestHeader(creds, state.realm, state.nonce, state.nc, method, uri);
}

// Headers of a request: the client header, then the test's own (a value of
// null or undefined leaves a header out).
function headersOf(extra) {
    const h = { [CLIENT_HEADER[0]]: CLIENT_HEADER[1], ...extra };
    for (const k of Object.keys(h)) if (h[k] === null || h[k] === undefined) delete h[k];
    return h;
}

async function fetchOnce(url, method, body, headers) {
    let r;
    for (let attempt = 1; !r; attempt++) {
        try {
            r = await fetch(url, { method, body, headers, signal: AbortSignal.timeout(30000) });
        } catch (e) {
            // The server closes a kept-alive connection after half a second
            // of silence; a request written on it just then finds it closed
            // before anything was read, and is sent again on a new one (as a
            // browser does).
            const closed = ['UND_ERR_SOCKET', 'ECONNRESET'].includes(e.cause?.code);
            if (!closed || attempt > 1) throw new Error(`${method} ${url}: ${e.message} (${e.cause?.code} ${e.cause?.message})`);
        }
    }
    return r;
}

// One request with fetch: { status, statusText, headers, text, json() }.
// options: { auth: false } sends it without credentials.
async function request(base, method, uri, body, headers = {}, { auth = true } = {}) {
    const url = new URL(base + uri);
    const target = url.pathname + url.search;
    const state = auth ? servers.get(keyOf(base)) : undefined;
    let r;
    // At most: the request, then again after a challenge (a first one, or a
    // stale nonce).
    for (let attempt = 0; attempt < 3; attempt++) {
        const h = headersOf(headers);
        const authorization = authorizationFor(state, method, target);
        if (authorization && !('Authorization' in headers)) h.Authorization = authorization;
        r = await fetchOnce(url, method, body, h);
        if (r.status !== 401 || !state || !state.credentials() || attempt === 2) break;
        if (!takeChallenge(state, r.headers.get('www-authenticate'))) break;
        await r.arrayBuffer().catch(() => {});
    }
    const text = await r.text();
    return { status: r.status, statusText: r.statusText, headers: r.headers, text,
        json: () => JSON.parse(text) };
}

// The arguments that make curl authenticate as the e2e clients do, for the
// manager at base (none when no credentials are registered).
function curlAuthArgs(base) {
    const state = servers.get(keyOf(base));
    const creds = state && state.credentials();
    const args = ['-H', `${CLIENT_HEADER[0]}: ${CLIENT_HEADER[1]}`];
    return creds ? ['--digest', '-u', `${creds.user}:${creds.password}`, ...args] : args;
}

// Waits until the manager's HTTP server answers (a 200 for /db/version; a
// 401 when no credentials are registered for it).
async function waitForServer(base, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    const registered = servers.has(keyOf(base));
    let last = '';
    for (;;) {
        try {
            const r = await request(base, 'GET', '/db/version');
            if (r.status === 200 || (r.status === 401 && !registered)) return;
            last = `status ${r.status}`;
        } catch (e) {
            last = e.message;
        }
        if (Date.now() > deadline) throw new Error(`HTTP server not answering within ${timeoutMs} ms: ${last}`);
        await new Promise((r) => setTimeout(r, 50));
    }
}

// Writes the request text and reads one answer: up to its Content-Length
// when it has one, else until the server closes. With halfClose the
// client's side ends after the text (a body cut short). Returns { raw,
// status, headers (lower-case names), body, closed }.
// For a manager with registered credentials, the Authorization and client
// headers are put after the request line (unless auth is false, or the text
// has its own Authorization); the text is otherwise sent as it stands.
async function raw(port, text, { timeoutMs = 15000, host = '127.0.0.1', halfClose = false, auth = true,
    localAddress, retried = false } = {}) {
    const original = text;
    const state = auth ? servers.get(`${host}:${port}`) : undefined;
    const line = /^([A-Z]+) (\S+) HTTP\/\d\.\d\r\n/.exec(text);
    if (state && line && !/\r\nAuthorization:/i.test(text.split('\r\n\r\n')[0]) && state.credentials()) {
        if (!state.nonce) {
            // A challenge first, for its nonce.
            const r = await fetchOnce(`http://${host}:${port}/db/version`, 'GET', undefined, {});
            takeChallenge(state, r.headers.get('www-authenticate'));
            await r.arrayBuffer().catch(() => {});
        }
        const authorization = authorizationFor(state, line[1], line[2]);
        if (authorization) {
            text = line[0] + `Authorization: ${authorization}\r\n${CLIENT_HEADER[0]}: ${CLIENT_HEADER[1]}\r\n` +
                text.slice(line[0].length);
        }
    }
    const answer = await rawOnce(port, text, { timeoutMs, host, halfClose, localAddress });
    // A stale nonce: once more with the new one.
    if (state && !retried && answer.status === 401 && /stale=true/i.test(answer.headers['www-authenticate'] || '') &&
        takeChallenge(state, answer.headers['www-authenticate']))
        return raw(port, original, { timeoutMs, host, halfClose, auth, localAddress, retried: true });
    return answer;
}

function rawOnce(port, text, { timeoutMs, host, halfClose, localAddress }) {
    return new Promise((resolve, reject) => {
        const s = net.connect({ host, port, allowHalfOpen: true, localAddress },
            () => (halfClose ? s.end(text, 'latin1') : s.write(text, 'latin1')));
        let buf = Buffer.alloc(0);
        let done = false;
        const finish = (closed) => {
            if (done) return;
            done = true;
            clearTimeout(timer);
            s.destroy();
            resolve({ ...parse(buf.toString('latin1')), closed });
        };
        const timer = setTimeout(() => {
            if (!done) {
                done = true;
                s.destroy();
                reject(new Error(`no complete answer within ${timeoutMs} ms: ${JSON.stringify(buf.toString('latin1'))}`));
            }
        }, timeoutMs);
        s.on('data', (d) => {
            buf = Buffer.concat([buf, d]);
            const a = parse(buf.toString('latin1'));
            if (a.complete) finish(false);
        });
        s.on('end', () => finish(true));
        s.on('error', (e) => (done ? null : (done = true, clearTimeout(timer), reject(e))));
    });
}

function parse(rawText) {
    // A "100 Continue" ahead of the answer is not the answer.
    let text = rawText;
    while (/^HTTP\/1\.1 100 [^\r]*\r\n\r\n/.test(text)) text = text.replace(/^HTTP\/1\.1 100 [^\r]*\r\n\r\n/, '');
    const m = /^HTTP\/\d\.\d (\d+)/.exec(text);
    const end = text.indexOf('\r\n\r\n');
    const headers = {};
    const head = end >= 0 ? text.slice(0, end) : text;
    for (const line of head.split('\r\n').slice(1)) {
        const i = line.indexOf(':');
        if (i > 0) headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
    }
    const body = end >= 0 ? text.slice(end + 4) : '';
    const length = headers['content-length'] !== undefined ? Number(headers['content-length']) : undefined;
    return { raw: rawText, status: m ? Number(m[1]) : undefined, headers, body,
        complete: end >= 0 && length !== undefined && Buffer.byteLength(body, 'latin1') >= length };
}

// The recording shell in "execute" mode: commands run through /bin/sh with
// only the named tools on their PATH; `stubs` record their arguments (and
// return what exit-codes says), `real` are the system's own programs.
function executeShell(site, { stubs, real }) {
    const bin = path.join(site.shellDir, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(site.shellDir, 'execute'), '1\n');
    const stub = fs.readlinkSync(site.shell);
    for (const t of stubs) fs.symlinkSync(stub, path.join(bin, t));
    for (const t of real) {
        const p = ['/usr/bin/', '/bin/'].map((d) => d + t).find((f) => fs.existsSync(f));
        fs.symlinkSync(p, path.join(bin, t));
    }
}

// The calls of the stubbed tools: one array per call, the tool's name
// first.
function toolCalls(site) {
    let text = '';
    try {
        text = fs.readFileSync(path.join(site.shellDir, 'argv.log'), 'utf8');
    } catch (e) {
        return [];
    }
    return text.split('\n').filter(Boolean).map((l) => l.split('\t').map((a) => a.replace(/\\t/g, '\t')
        .replace(/\\n/g, '\n').replace(/\\\\/g, '\\')));
}

module.exports = { request, waitForServer, raw, executeShell, toolCalls, registerCredentials, forgetCredentials,
    curlAuthArgs, digestHeader, parseChallenge, CLIENT_HEADER };
