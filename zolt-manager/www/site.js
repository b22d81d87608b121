// The installer's page of the site manager. Everything it shows and changes
// goes through the manager's data-model interface under /db: reads are GET
// of a record or list, changes are PUT of the members that changed (POST
// appends to a list, DELETE removes an element). Every refusal or failure of
// the interface is shown to the person with the manager's cause.
'use strict';

const POLL_MS = 2000;
// A large site (many units, long event journals) is read less often, so
// that the page never costs the manager more than about this many bytes of
// answers per second.
const POLL_BYTES_PER_S = 128 * 1024;
const POLL_MAX_MS = 20000;

// ---- the REST interface ----

class ApiError extends Error {
    // message: what was asked and, in the page's words, why it failed;
    // manager: the manager's own answer (status and cause), for support.
    constructor(message, status, manager) {
        super(message);
        this.status = status;
        this.manager = manager;
    }
}

// The data model refuses a write with a small JSON document naming the
// member and the cause; other errors are plain text.
function refusalOf(text) {
    const t = (text || '').trim();
    try {
        const d = JSON.parse(t);
        if (d && typeof d === 'object') return { cause: typeof d.cause === 'string' ? d.cause : '', object: d.object };
    } catch (e) {
        // plain text
    }
    return { cause: t };
}

function causeOf(text) {
    const { cause, object } = refusalOf(text);
    if (cause && object) return `${cause} (${object})`;
    if (cause) return cause;
    if (object) return `refused for ${object}`;
    return '';
}

// The page's own words for the manager's refusals. The manager answers with
// the texts of its error table (kept as they are, and shown beside for
// support); known causes are told precisely, any other by the HTTP status.
const CAUSE_TEXTS = [
    [/^(.+) : Valeur d’attribut non prévue ou incohérente$/, (m) => `${m[1]}: value out of range or not allowed`],
    [/^La valeur d’un attribut fourni dans la méthode ne correspond pas au type attendu$/,
        () => 'a value is not of the expected type'],
    [/^Tentative de modification d’un attribut non WRITE/, () => 'this value cannot be changed (read-only)'],
    [/^Tentative de lecture d’un attribut masqué$/, () => 'this value cannot be read'],
    [/^ChargePoint (is NOT connected|disconnected)$/, () => 'the charge point is not connected'],
    [/^bad payload$/, () => 'the request could not be read'],
];
const STATUS_TEXTS = {
    400: 'the request is not valid',
    401: 'a user name and password are needed',
    403: 'refused by the manager',
    404: 'not found',
    405: 'not possible here',
    406: 'not applicable',
    409: 'conflicts with the present state',
    411: 'the request gives no length',
    412: 'a precondition failed',
    413: 'the request is too large',
    500: 'the manager could not do it',
    501: 'not implemented by the manager',
    503: 'not available at the moment',
    505: 'HTTP version not supported',
};

function pageTextOf(status, cause) {
    for (const [re, say] of CAUSE_TEXTS) {
        const m = re.exec(cause || '');
        if (m) return say(m);
    }
    return STATUS_TEXTS[status] || `failed (HTTP status ${status})`;
}

// One request to the manager. body: an object (sent as JSON) or a text.
// Resolves with the parsed JSON answer (null for an empty one); rejects
// with an ApiError that says what was asked and why it failed.
async function api(method, path, body) {
    return (await apiRead(method, path, body)).json;
}

// The header the manager asks of every request that changes something:
// a page of another site cannot send it.
const CLIENT_HEADER = { 'X-Requested-With': 'zolt-manager-page' };

// The same, resolving with { json, bytes } (the size of the answer).
async function apiRead(method, path, body) {
    const options = { method, cache: 'no-store', headers: { ...CLIENT_HEADER } };
    if (body !== undefined) {
        options.body = typeof body === 'string' ? body : JSON.stringify(body);
        options.headers['Content-Type'] = typeof body === 'string' ? 'text/plain' : 'application/json';
    }
    let res;
    try {
        res = await fetch(path, options);
    } catch (e) {
        throw new ApiError(`${method} ${path}: the manager cannot be reached (${e.message})`, 0);
    }
    let text;
    try {
        text = await res.text();
    } catch (e) {
        throw new ApiError(`${method} ${path}: the answer was cut off (${e.message})`, res.status);
    }
    if (!res.ok) {
        const cause = causeOf(text);
        throw new ApiError(`${method} ${path}: ${pageTextOf(res.status, refusalOf(text).cause)}`, res.status,
            `${res.status} ${res.statusText}${cause ? ' — ' + cause : ''}`);
    }
    if (!text.trim()) return { json: null, bytes: text.length };
    try {
        return { json: JSON.parse(text), bytes: text.length };
    } catch (e) {
        throw new ApiError(`${method} ${path}: the answer is not JSON (${e.message})`, res.status);
    }
}

// A list is read as {"<label>": [...]}, or null when it is empty.
const listOf = (json, label) => (json && Array.isArray(json[label]) ? json[label] : []);

// ---- messages ----

const messages = {
    keyed: new Map(),
    box: () => document.getElementById('messages'),

    // An error stays until dismissed. Errors with the same key (a periodic
    // read that keeps failing) update one line instead of piling up. The
    // manager's own answer (error.manager) is shown beside the page's words.
    error(text, key, error) {
        const manager = error && error.manager ? `manager's answer: ${error.manager}` : '';
        if (key && this.keyed.has(key)) {
            const line = this.keyed.get(key);
            line.count += 1;
            line.textEl.textContent = text;
            line.detailEl.textContent = manager;
            line.countEl.textContent = ` (${line.count} times, last at ${new Date().toLocaleTimeString()})`;
            return;
        }
        const line = this._line('error', text);
        line.count = 1;
        line.detailEl = el('span', { class: 'detail' }, manager);
        line.countEl = el('span', { class: 'count' });
        line.el.insertBefore(line.detailEl, line.el.lastChild);
        line.el.insertBefore(line.countEl, line.el.lastChild);
        if (key) {
            this.keyed.set(key, line);
            line.onClose = () => this.keyed.delete(key);
        }
    },

    // The error of a key is over (the read works again): its line stays,
    // marked as over, until the person dismisses it; a new failure opens a
    // new line.
    clear(key) {
        const line = this.keyed.get(key);
        if (!line) return;
        this.keyed.delete(key);
        line.onClose = null;
        line.el.classList.add('resolved');
        line.countEl.textContent += ` — works again since ${new Date().toLocaleTimeString()}`;
    },

    info(text) {
        const line = this._line('info', text);
        setTimeout(() => line.close(), 6000);
    },

    _line(kind, text) {
        const textEl = el('span', { class: 'text' }, text);
        const close = el('button', { type: 'button', class: 'close', title: 'Dismiss', 'aria-label': 'Dismiss' }, '×');
        const lineEl = el('div', { class: `message ${kind}`, role: kind === 'error' ? 'alert' : 'status' },
            el('span', { class: 'time' }, new Date().toLocaleTimeString()), textEl, close);
        const line = { el: lineEl, textEl };
        line.close = () => {
            lineEl.remove();
            if (line.onClose) line.onClose();
        };
        close.addEventListener('click', () => line.close());
        this.box().prepend(lineEl);
        return line;
    },
};

// Runs one action of the person: its button is disabled meanwhile, success
// is confirmed, failure shown.
async function act(button, what, fn) {
    if (button) button.disabled = true;
    try {
        const done = await fn();
        messages.info(done || `${what}: done`);
        return true;
    } catch (e) {
        messages.error(`${what} failed: ${e.message}`, undefined, e);
        return false;
    } finally {
        if (button) button.disabled = false;
    }
}

// ---- small DOM helpers (texts from the network only ever go in as text) ----

function el(tag, attrs = {}, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
        if (v === undefined || v === null || v === false) continue;
        if (k === 'class') e.className = v;
        else if (k === 'text') e.textContent = v;
        else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
        else e.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children.flat()) {
        if (c === undefined || c === null || c === false) continue;
        e.append(c instanceof Node ? c : String(c));
    }
    return e;
}

function setText(node, text) {
    const t = text === undefined || text === null ? '–' : String(text);
    if (node.textContent !== t) node.textContent = t;
}

function fmtTime(iso) {
    if (!iso) return '–';
    const d = new Date(iso);
    return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
}

const fmtAmps = (v) => (typeof v === 'number' ? `${v} A` : '–');

function statusClass(status) {
    switch (status) {
    case 'Available': return 'ok';
    case 'Charging': return 'busy';
    case 'Preparing': case 'SuspendedEV': case 'SuspendedEVSE': case 'Finishing': case 'Reserved': return 'wait';
    case 'Faulted': return 'bad';
    default: return 'off';
    }
}

function getPath(obj, path) {
    return path.split('.').reduce((o, k) => (o && typeof o === 'object' ? o[k] : undefined), obj);
}

function setPath(obj, path, value) {
    const keys = path.split('.');
    let o = obj;
    for (const k of keys.slice(0, -1)) o = o[k] || (o[k] = {});
    o[keys[keys.length - 1]] = value;
}

// ---- record forms (smart charging, network) ----

// A form over one record of the tree. fields: {key (dotted path), label,
// type: 'number' | 'text' | 'password' | 'bool' | 'select' | 'readonly',
// options, min, max, unit}; a field with `keys` shows one input per phase.
// The stored value of each member is shown beside an input the person has
// changed; Save sends only the changed members, then reads the record back.
class RecordForm {
    constructor(form, { url, title, fields, afterSave }) {
        this.form = form;
        this.url = url;
        this.title = title;
        this.afterSave = afterSave;
        this.inputs = new Map();
        this.stored = {};
        form.append(el('h3', {}, title));
        for (const f of fields) form.append(this._row(f));
        this.saveButton = el('button', { type: 'submit' }, 'Save');
        const reload = el('button', { type: 'button', class: 'secondary', onclick: () => this.reload(reload) }, 'Reload');
        form.append(el('p', { class: 'actions' }, this.saveButton, reload));
        form.addEventListener('submit', (ev) => {
            ev.preventDefault();
            this.save();
        });
    }

    _row(f) {
        const keys = f.keys || [f.key];
        const cells = keys.map((key, i) => {
            const input = this._input(f, key);
            this.inputs.set(key, { input, field: f });
            const hint = el('span', { class: 'stored', 'data-for': key });
            const label = f.keys ? el('span', { class: 'phase' }, `L${i + 1}`) : null;
            return el('span', { class: 'cell' }, label, input, hint);
        });
        return el('div', { class: 'row' }, el('span', { class: 'label' }, f.label), el('span', { class: 'cells' }, cells),
            f.unit ? el('span', { class: 'unit' }, f.unit) : null);
    }

    _input(f, key) {
        const common = { name: key, 'data-key': key, id: `${this.form.id}-${key.replace(/\./g, '-')}` };
        let input;
        if (f.type === 'select') {
            input = el('select', common, f.options.map((o) => {
                const [value, text] = Array.isArray(o) ? o : [o, o];
                return el('option', { value: String(value) }, text);
            }));
        } else if (f.type === 'bool') {
            input = el('input', { ...common, type: 'checkbox' });
        } else if (f.type === 'readonly') {
            input = el('output', common);
        } else {
            input = el('input', { ...common, type: f.type === 'number' ? 'number' : f.type, min: f.min, max: f.max,
                step: f.type === 'number' ? 1 : undefined, autocomplete: 'off', size: f.size });
        }
        input.addEventListener('input', () => this._mark(key));
        input.addEventListener('change', () => this._mark(key));
        return input;
    }

    _value(key) {
        const { input, field } = this.inputs.get(key);
        if (field.type === 'bool') return input.checked;
        return input.value;
    }

    _show(key, value) {
        const { input, field } = this.inputs.get(key);
        const text = value === undefined || value === null ? '' : String(value);
        // A stored value the list does not offer is shown as it is, so that
        // saving another member never replaces it unasked.
        if (field.type === 'select' && ![...input.options].some((o) => o.value === text))
            input.append(el('option', { value: text }, `${text || '(none)'} (as stored)`));
        if (field.type === 'bool') input.checked = !!value;
        else if (field.type === 'readonly') setText(input, value);
        else input.value = value === undefined || value === null ? '' : String(value);
    }

    // The stored value as the input would show it.
    _storedText(key) {
        const { field } = this.inputs.get(key);
        const v = getPath(this.stored, key);
        if (field.type === 'bool') return !!v;
        return v === undefined || v === null ? '' : String(v);
    }

    _changed(key) {
        const { field } = this.inputs.get(key);
        return field.type !== 'readonly' && this._value(key) !== this._storedText(key);
    }

    _mark(key) {
        const { input } = this.inputs.get(key);
        const hint = this.form.querySelector(`.stored[data-for="${CSS.escape(key)}"]`);
        const changed = this._changed(key);
        input.classList.toggle('changed', changed);
        const stored = getPath(this.stored, key);
        hint.textContent = changed ? `stored: ${stored === undefined || stored === null ? '(none)' : stored}` : '';
        input.dataset.stored = this._storedText(key);
    }

    // New stored values: inputs the person has not touched follow them.
    load(json) {
        const previous = this.stored;
        this.stored = json || {};
        for (const key of this.inputs.keys()) {
            const readonly = this.inputs.get(key).field.type === 'readonly';
            const untouched = readonly || !this.loaded || this._value(key) === this._textOf(previous, key);
            if (untouched) this._show(key, getPath(this.stored, key));
            this._mark(key);
        }
        this.loaded = true;
    }

    _textOf(obj, key) {
        const saved = this.stored;
        this.stored = obj;
        const t = this._storedText(key);
        this.stored = saved;
        return t;
    }

    async reload(button) {
        if (button) button.disabled = true;
        try {
            const json = await api('GET', this.url);
            // A reload shows what is stored, whatever was typed.
            this.loaded = false;
            this.load(json);
        } catch (e) {
            messages.error(`${this.title}: reading failed: ${e.message}`, undefined, e);
        } finally {
            if (button) button.disabled = false;
        }
    }

    // The JSON value of a changed input, in the type the record holds.
    _jsonValue(key) {
        const { field } = this.inputs.get(key);
        const v = this._value(key);
        const was = getPath(this.stored, key);
        if (field.type === 'bool') return typeof was === 'number' ? (v ? 1 : 0) : v;
        if (field.type === 'number' || typeof was === 'number') {
            const n = Number(v);
            if (v.trim() === '' || !Number.isFinite(n)) throw new Error(`${field.label}: "${v}" is not a number`);
            return n;
        }
        return v;
    }

    async save() {
        const body = {};
        const changed = [];
        try {
            for (const key of this.inputs.keys()) {
                if (!this._changed(key)) continue;
                setPath(body, key, this._jsonValue(key));
                changed.push(`${key} = ${JSON.stringify(getPath(body, key))}`);
            }
        } catch (e) {
            messages.error(`${this.title}: not saved: ${e.message}`);
            return;
        }
        if (!changed.length) {
            messages.info(`${this.title}: nothing changed`);
            return;
        }
        this.saveButton.disabled = true;
        try {
            await api('PUT', this.url, body);
            if (this.afterSave) await this.afterSave(body);
            messages.info(`${this.title} saved: ${changed.join(', ')}`);
        } catch (e) {
            messages.error(`${this.title}: not saved: ${e.message}`, undefined, e);
        } finally {
            this.saveButton.disabled = false;
        }
        // What the manager holds now (after a refusal: the unchanged value
        // beside what was typed).
        try {
            const json = await api('GET', this.url);
            const typed = new Map([...this.inputs.keys()].map((k) => [k, this._value(k)]));
            this.stored = json || {};
            for (const key of this.inputs.keys()) {
                if (this._storedText(key) === typed.get(key)) this._show(key, getPath(this.stored, key));
                this._mark(key);
            }
        } catch (e) {
            messages.error(`${this.title}: reading back failed: ${e.message}`, undefined, e);
        }
    }
}

// ---- charge points ----

const cards = new Map();

function commandButton(text, title, onclick, cls) {
    return el('button', { type: 'button', class: cls, title, onclick: (ev) => onclick(ev.currentTarget) }, text);
}

function cpUrl(serial) {
    return `/db/config/listChargePoint/${encodeURIComponent(serial)}`;
}

function makeCard(serial) {
    const f = {};
    const field = (name, cls = 'value') => (f[name] = el('span', { class: cls, 'data-field': name }));
    const cmd = (what, body) => (button) => act(button, `${what} (${serial})`, async () => {
        await api('PUT', cpUrl(serial), body);
        return `${what}: sent to ${serial}`;
    });
    const card = el('article', { class: 'card', 'data-serial': serial },
        el('header', {},
            el('h3', {}, field('name', 'name'), ' ', el('small', {}, serial)),
            field('status', 'pill cp-status')),
        el('dl', { class: 'kv' },
            el('dt', {}, 'Connector 1'), el('dd', { class: 'connector', 'data-connector': '1' }, field('c1', 'pill')),
            el('dt', {}, 'Connector 2'), el('dd', { class: 'connector', 'data-connector': '2' }, field('c2', 'pill')),
            el('dt', {}, 'Currents'), el('dd', {}, field('currents')),
            el('dt', {}, 'Limit'), el('dd', {}, field('limit')),
            el('dt', {}, 'OCPP'), el('dd', {}, field('ocpp')),
            el('dt', {}, 'Unit link'), el('dd', {}, field('link')),
            el('dt', {}, 'Unit'), el('dd', {}, field('unit')),
            el('dt', {}, 'Error'), el('dd', {}, field('error'))),
        el('h4', {}, 'Last events'),
        (f.events = el('ol', { class: 'events' })),
        el('p', { class: 'actions' },
            commandButton('Blink', 'Make the unit blink to find it', cmd('Blink', { blink: true })),
            commandButton('Stop blinking', 'Stop the blinking', cmd('Stop blinking', { blink: false })),
            commandButton('Unlock', 'Unlock the cable', cmd('Unlock', { unlockConnector: true })),
            commandButton('Reset', 'Restart the unit', (b) => {
                if (confirm(`Restart the charge point ${serial}? A charge in progress stops.`)) cmd('Reset', { cmdAction: 0 })(b);
            }),
            commandButton('Remove', 'Remove this charge point from the site', (b) => {
                if (!confirm(`Remove the charge point ${serial} from the site configuration?`)) return;
                act(b, `Remove ${serial}`, async () => {
                    await api('DELETE', cpUrl(serial));
                    refreshSoon();
                    return `${serial} removed`;
                });
            }, 'danger')));
    return { card, f };
}

// A moment of the manager's live state: the time of day, with the date
// when it is not today.
function fmtSince(iso) {
    if (!iso) return '?';
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return iso;
    return d.toDateString() === new Date().toDateString() ? d.toLocaleTimeString() : d.toLocaleString();
}

// The OCPP session as the manager has it now: the record's live
// "connection" (up, which means its boot accepted, or not, and since when),
// then the central system's last answer to the unit's boot and its address.
function ocppText(cp) {
    const o = cp.configOCPP || {};
    if (o.enable === false) return { text: 'disabled', cls: 'off' };
    const server = o.url || o.port ? ` · ${o.url || '?'}:${o.port || '?'}` : '';
    const c = o.connection || {};
    if (c.connected) return { text: `connected since ${fmtSince(c.since)} · boot accepted${server}`, cls: 'ok' };
    const boot = (cp.CBootNotificationResponse || {}).status;
    const answer = boot ? ` · last boot answer ${boot}` : ' · boot not accepted yet';
    return { text: `down since ${fmtSince(c.since)}${answer}${server}`, cls: boot === 'Pending' ? 'wait' : 'bad' };
}

// The link to the unit as the manager has it now.
function linkText(cp) {
    const c = cp.unitConnection || {};
    if (c.connected) return { text: `connected since ${fmtSince(c.since)}`, cls: 'ok' };
    return { text: `down since ${fmtSince(c.since)}`, cls: 'bad' };
}

function parseEvent(line) {
    const parts = String(line).split(';');
    if (parts.length < 3) return { time: '', text: String(line) };
    return { level: parts[0], time: parts[1], text: parts.slice(2).map((s) => s.trim()).filter(Boolean).join(' · ') };
}

function renderChargePoints(list) {
    const box = document.getElementById('cp-list');
    const seen = new Set();
    for (const cp of list) {
        const serial = cp.serialNumber;
        if (!serial) continue;
        seen.add(serial);
        let c = cards.get(serial);
        if (!c) {
            c = makeCard(serial);
            cards.set(serial, c);
            box.append(c.card);
        }
        const { f } = c;
        setText(f.name, cp.name || serial);
        setText(f.status, cp.status);
        f.status.className = `pill cp-status ${statusClass(cp.status)}`;
        setText(f.c1, cp.statusConnector1);
        f.c1.className = `pill ${statusClass(cp.statusConnector1)}`;
        setText(f.c2, cp.statusConnector2);
        f.c2.className = `pill ${statusClass(cp.statusConnector2)}`;
        setText(f.currents, `L1 ${fmtAmps(cp.currentL1)} · L2 ${fmtAmps(cp.currentL2)} · L3 ${fmtAmps(cp.currentL3)}`);
        setText(f.limit, `${cp.currentCmd === 0 ? 'paused' : fmtAmps(cp.currentCmd)} (unit maximum ${fmtAmps(cp.currentMax)})`);
        const ocpp = ocppText(cp);
        setText(f.ocpp, ocpp.text);
        f.ocpp.className = `value ocpp ${ocpp.cls}`;
        const link = linkText(cp);
        setText(f.link, link.text);
        f.link.className = `value link ${link.cls}`;
        const address = cp.ipv4Address && cp.ipv4Address.address;
        setText(f.unit, `${cp.model || '?'} · ${address || 'no address'}${cp.master ? ' · master' : ''}`);
        setText(f.error, cp.errorCode || 'NoError');
        f.error.classList.toggle('bad', !!cp.errorCode && cp.errorCode !== 'NoError');
        const events = (cp.logEventEV || []).slice(-5).reverse().map(parseEvent);
        const key = JSON.stringify(events);
        if (f.events.dataset.key !== key) {
            f.events.dataset.key = key;
            f.events.replaceChildren(...(events.length ? events.map((e) =>
                el('li', {}, el('time', {}, fmtTime(e.time)), ' ', e.text)) : [el('li', { class: 'empty' }, 'none yet')]));
        }
    }
    for (const [serial, c] of cards) {
        if (!seen.has(serial)) {
            c.card.remove();
            cards.delete(serial);
        }
    }
    document.getElementById('cp-empty').hidden = cards.size > 0;
}

// ---- discovery ----

let configuredSerials = new Set();

function renderDiscovery(list) {
    const body = document.getElementById('discovery-list');
    const key = JSON.stringify([list, [...configuredSerials]]);
    if (body.dataset.key === key) return;
    body.dataset.key = key;
    body.replaceChildren(...list.map((unit) => {
        const serial = unit.serialNumber;
        const configured = configuredSerials.has(serial);
        const add = configured ? el('span', { class: 'pill ok' }, 'configured') :
            el('button', { type: 'button', onclick: (ev) => addUnit(ev.currentTarget, unit) }, 'Add to the site');
        return el('tr', { 'data-serial': serial },
            el('td', {}, serial), el('td', {}, unit.model), el('td', {}, unit.ipv4Address && unit.ipv4Address.address),
            el('td', {}, unit.macAddress), el('td', {}, unit.master ? 'yes' : 'no'), el('td', {}, fmtAmps(unit.currentMax)),
            el('td', {}, add));
    }));
    document.getElementById('discovery-empty').hidden = list.length > 0;
}

// A discovered unit becomes a charge point: the configuration's list takes
// a new element keyed by its serial number, built from what the unit said
// of itself, and its connections start.
function addUnit(button, unit) {
    const record = { ...unit, name: unit.serialNumber };
    return act(button, `Add ${unit.serialNumber}`, async () => {
        await api('PUT', '/db/config', { listChargePoint: [record] });
        refreshSoon();
        return `${unit.serialNumber} added to the site`;
    });
}

// ---- smart charging ----

const SC_FIELDS = [
    { key: 'strategy', label: 'Strategy', type: 'select',
        options: ['Loadbalancing', 'LocalSmartCharging', 'CentralSmartCharging', 'None'] },
    { key: 'meterInterface', label: 'Building meter', type: 'select',
        options: [['intern', 'none: the units\' own measures'], ['tic', 'TIC meter'], ['rtu', 'RTU meter'],
            ['None', 'no sharing: 32 A per unit']] },
    { keys: ['currentMaxHC_L1', 'currentMaxHC_L2', 'currentMaxHC_L3'], label: 'Site maximum, off-peak (HC)', type: 'number', min: 8, unit: 'A' },
    { keys: ['currentMaxHP_L1', 'currentMaxHP_L2', 'currentMaxHP_L3'], label: 'Site maximum, peak (HP)', type: 'number', min: 8, unit: 'A' },
    { keys: ['currentMaxRecovery_L1', 'currentMaxRecovery_L2', 'currentMaxRecovery_L3'], label: 'Maximum without meter reading', type: 'number', min: 0, unit: 'A' },
    { keys: ['currentMaxBreaker_L1', 'currentMaxBreaker_L2', 'currentMaxBreaker_L3'], label: 'Breaker', type: 'number', min: 8, unit: 'A' },
    { key: 'currentReserved', label: 'Reserved on every phase', type: 'number', min: 0, unit: 'A' },
    { key: 'currentMinChargingCmd', label: 'Minimum charging current', type: 'number', min: 6, max: 32, unit: 'A' },
    { key: 'currentStartChargingCmd', label: 'Start current', type: 'number', min: 6, max: 32, unit: 'A' },
    { key: 'currentStopChargingCmd', label: 'Pause below', type: 'number', min: 6, max: 32, unit: 'A' },
];

let scForm;

function renderSmartCharging(sc, chargePoints) {
    if (!sc) return;
    scForm.load(sc);
    const units = [0, 0, 0];
    for (const cp of chargePoints) {
        if (!['Charging', 'SuspendedEV', 'SuspendedEVSE', 'Preparing'].includes(cp.status) &&
            ![cp.statusConnector1, cp.statusConnector2].includes('Charging')) continue;
        units[0] += cp.currentL1 || 0;
        units[1] += cp.currentL2 || 0;
        units[2] += cp.currentL3 || 0;
    }
    const live = (k, v) => setText(document.querySelector(`#sc-live [data-live="${k}"]`), v);
    for (let p = 1; p <= 3; p++) {
        live(`currentConsumed_L${p}`, fmtAmps(sc[`currentConsumed_L${p}`]));
        live(`units_L${p}`, fmtAmps(units[p - 1]));
        const period = sc.stateHC ? sc[`currentMaxHC_L${p}`] : sc[`currentMaxHP_L${p}`];
        const limit = Math.min(period, sc[`currentMaxHP_L${p}`], sc[`currentMaxBreaker_L${p}`]);
        live(`limit_L${p}`, Number.isFinite(limit) ? `${limit} A − ${sc.currentReserved} A reserved` : '–');
    }
    setText(document.getElementById('sc-period'), sc.stateHC ? 'off-peak (HC)' : 'peak (HP)');
    setText(document.getElementById('sc-meter'), sc.meterInterface);
    setText(document.getElementById('sc-reading'), sc.ticUpdated ? fmtTime(sc.ticUpdated) : 'none');
}

// ---- tags ----

function renderTags(tags) {
    const body = document.getElementById('tag-list');
    const key = JSON.stringify(tags);
    if (body.dataset.key === key) return;
    body.dataset.key = key;
    body.replaceChildren(...tags.map((t, i) => {
        const info = t.idTagInfo || {};
        const blocked = info.status === 'Blocked';
        return el('tr', { 'data-tag': t.idTag },
            el('td', {}, t.idTag), el('td', {}, el('span', { class: `pill ${info.status === 'Accepted' ? 'ok' : 'bad'}` }, info.status || '–')),
            el('td', {}, info.expiryDate ? fmtTime(info.expiryDate) : 'never'), el('td', {}, info.parentIdTag || ''),
            el('td', { class: 'actions' },
                commandButton(blocked ? 'Accept' : 'Block', blocked ? 'Accept this tag again' : 'Refuse this tag',
                    (b) => changeTag(b, i, t.idTag, { idTagInfo: { status: blocked ? 'Accepted' : 'Blocked' } })),
                commandButton('Delete', 'Remove this tag from the site list', (b) => {
                    if (confirm(`Delete the tag ${t.idTag}? It is also removed from every charge point's lists.`))
                        changeTag(b, i, t.idTag, null);
                }, 'danger')));
    }));
    document.getElementById('tag-empty').hidden = tags.length > 0;
}

// Elements of the tag list are addressed by position: the position is
// checked to still hold the same tag before it is changed.
function changeTag(button, index, idTag, body) {
    const url = `/db/idTagInfoList/${index}`;
    return act(button, `${body ? 'Change' : 'Delete'} tag ${idTag}`, async () => {
        const current = await api('GET', url);
        if (!current || current.idTag !== idTag) throw new Error('the tag list changed meanwhile; try again');
        if (body) await api('PUT', url, body);
        else await api('DELETE', url);
        refreshSoon();
        return body ? `${idTag}: ${body.idTagInfo.status}` : `${idTag} deleted`;
    });
}

let historySource = [];

// The journal lines that name a badge: "Start Transaction ;Tag : T;
// Transaction n° : N;Wh : W;..." and "Stop Transaction ;Tag : T;...;Reason : R".
function historyRows(chargePoints) {
    const rows = [];
    for (const cp of chargePoints) {
        for (const line of cp.logEventEV || []) {
            const e = parseEvent(line);
            const field = (name) => {
                const m = new RegExp(`${name} : ([^;]*)`).exec(line);
                return m ? m[1].trim() : '';
            };
            const tag = field('Tag');
            if (!tag) continue;
            const what = String(line).split(';')[2].trim();
            const details = [what];
            if (field('Transaction n°')) details.push(`transaction ${field('Transaction n°')}`);
            if (field('Wh')) details.push(`meter ${field('Wh')} Wh`);
            if (field('Reason')) details.push(field('Reason'));
            rows.push({ time: e.time, cp: cp.name || cp.serialNumber, tag, what: details.join(' · ') });
        }
    }
    rows.sort((a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0));
    return rows;
}

function renderHistory(chargePoints) {
    if (chargePoints) historySource = historyRows(chargePoints);
    const filter = document.getElementById('history-filter').value.trim();
    const shown = historySource.filter((r) => !filter || r.tag.includes(filter)).slice(0, 50);
    const body = document.getElementById('tag-history');
    const key = JSON.stringify(shown);
    if (body.dataset.key === key) return;
    body.dataset.key = key;
    body.replaceChildren(...shown.map((r) => el('tr', {}, el('td', {}, fmtTime(r.time)), el('td', {}, r.cp), el('td', {}, r.tag),
        el('td', {}, r.what))));
    const empty = document.getElementById('history-empty');
    empty.textContent = filter ? `No transaction of a tag containing "${filter}".` : 'No badge has been used yet.';
    empty.hidden = shown.length > 0;
}

// ---- network ----

const NETWORK_FORMS = [
    { id: 'net-route-form', url: '/db/config/network', title: 'Default route',
        fields: [{ key: 'interface', label: 'Internet through', type: 'select',
            options: [[1, 'Ethernet'], [2, 'Wi-Fi'], [0, 'Cellular modem'], [-1, 'none']] }],
        // The route follows the chosen interface once it is applied.
        afterSave: () => api('POST', '/db/config/network/updateRouteConfiguration') },
    { id: 'net-ethernet', url: '/db/config/network/ethernet', title: 'Ethernet',
        fields: [
            { key: 'ipv4Address.addressingType', label: 'Addressing', type: 'select', options: ['DHCP', 'Static'] },
            { key: 'ipv4Address.address', label: 'Address', type: 'text', size: 15 },
            { key: 'ipv4Address.subnet', label: 'Subnet mask', type: 'text', size: 15 },
            { key: 'ipv4Address.gateway', label: 'Gateway', type: 'text', size: 15 },
            { key: 'macAddress', label: 'MAC address', type: 'readonly' }] },
    { id: 'net-wifi', url: '/db/config/network/wifi', title: 'Wi-Fi',
        fields: [
            { key: 'enable', label: 'Enabled', type: 'bool' },
            { key: 'modeAccesPoint', label: 'Hotspot (access point)', type: 'bool' },
            { key: 'ssid', label: 'Network name (SSID)', type: 'text' },
            { key: 'key', label: 'Pass phrase', type: 'password' },
            { key: 'channel', label: 'Channel', type: 'number', min: 1, max: 13 },
            { key: 'macAddress', label: 'MAC addresses', type: 'readonly' }] },
    { id: 'net-dns', url: '/db/config/network/configDns', title: 'DNS servers',
        fields: [
            { key: 'enable', label: 'Use these servers', type: 'bool' },
            { key: 'dns1', label: 'First', type: 'text', size: 15 },
            { key: 'dns2', label: 'Second', type: 'text', size: 15 }] },
    { id: 'net-ntp', url: '/db/config/network/ntpClient', title: 'Time server (NTP)',
        fields: [
            { key: 'enable', label: 'Enabled', type: 'bool' },
            { key: 'ipv4.address', label: 'Server', type: 'text', size: 15 }] },
];

const networkForms = [];

function setUpNetwork() {
    const box = document.getElementById('net-forms');
    for (const spec of NETWORK_FORMS) {
        const form = el('form', { id: spec.id, class: 'record-form', novalidate: true });
        box.append(form);
        networkForms.push(new RecordForm(form, spec));
    }
    const output = document.getElementById('net-output');
    const show = async (button, what, path) => act(button, what, async () => {
        const res = await fetch(path, { cache: 'no-store' }).catch((e) => {
            throw new Error(`the manager cannot be reached (${e.message})`);
        });
        const text = await res.text();
        if (!res.ok) throw new Error(`${res.status} ${res.statusText}${text.trim() ? ' — ' + causeOf(text) : ''}`);
        output.hidden = false;
        output.textContent = text;
        return `${what}: done`;
    });
    document.getElementById('net-ping').addEventListener('submit', (ev) => {
        ev.preventDefault();
        const host = ev.currentTarget.elements.host.value.trim();
        show(ev.submitter, `Ping ${host}`, `/db/cmd/ping?${encodeURIComponent(host)}`);
    });
    document.getElementById('net-route').addEventListener('click', (ev) => show(ev.currentTarget, 'Routes', '/db/cmd/route'));
    document.getElementById('net-ifconfig').addEventListener('click', (ev) => show(ev.currentTarget, 'Interfaces', '/db/cmd/ifconfig'));
}

async function loadNetwork() {
    try {
        const net = await api('GET', '/db/config/network');
        for (const form of networkForms) {
            const part = form.url === '/db/config/network' ? net : getPath(net, form.url.split('/').pop());
            form.load(part || {});
        }
    } catch (e) {
        messages.error(`Network settings: reading failed: ${e.message}`, undefined, e);
    }
}

// ---- periodic reading ----

let polling = false;
let timer = null;

function refreshSoon() {
    clearTimeout(timer);
    timer = setTimeout(poll, 100);
}

async function read(path, key) {
    try {
        const { json, bytes } = await apiRead('GET', path);
        messages.clear(key);
        return { ok: true, json, bytes };
    } catch (e) {
        return { ok: false, error: e };
    }
}

async function poll() {
    clearTimeout(timer);
    if (polling) return;
    polling = true;
    let delay = POLL_MS;
    try {
        const parts = {
            cps: '/db/config/listChargePoint', discovery: '/db/config/listDiscovery', sc: '/db/config/smartCharging',
            tags: '/db/idTagInfoList', time: '/db/currentTime', version: '/db/version',
        };
        const names = Object.keys(parts);
        const results = await Promise.all(names.map((n) => read(parts[n], `poll:${n}`)));
        const r = Object.fromEntries(names.map((n, i) => [n, results[i]]));
        const bytes = results.reduce((sum, x) => sum + (x.bytes || 0), 0);
        delay = Math.min(POLL_MAX_MS, Math.max(POLL_MS, Math.round((1000 * bytes) / POLL_BYTES_PER_S)));
        const failed = results.filter((x) => !x.ok);
        const state = document.getElementById('link-state');
        if (failed.length && failed.every((x) => x.error.status === 0)) {
            state.className = 'link-state bad';
            state.textContent = `Manager unreachable: ${failed[0].error.message}`;
            messages.error(`The manager cannot be reached: ${failed[0].error.message}`, 'link');
        } else {
            messages.clear('link');
            state.className = failed.length ? 'link-state wait' : 'link-state ok';
            state.textContent = `Connected · updated ${new Date().toLocaleTimeString()}` +
                (delay > POLL_MS ? ` (every ${Math.round(delay / 1000)} s)` : '');
        }
        names.forEach((n, i) => {
            if (!results[i].ok && results[i].error.status !== 0) messages.error(results[i].error.message, `poll:${n}`, results[i].error);
        });

        if (r.time.ok && r.time.json) setText(document.getElementById('manager-time'), fmtTime(r.time.json.currentTime));
        if (r.version.ok && r.version.json) {
            setText(document.getElementById('version-sw'), `${r.version.json.swMaster || '?'} (hardware ${r.version.json.hwMaster || '?'})`);
            setText(document.getElementById('version-unit'), r.version.json.swKlx2 || '–');
        }
        if (r.cps.ok) {
            const list = listOf(r.cps.json, 'listChargePoint');
            configuredSerials = new Set(list.map((cp) => cp.serialNumber));
            renderChargePoints(list);
            renderHistory(list);
            if (r.sc.ok) renderSmartCharging(r.sc.json, list);
        }
        if (r.discovery.ok) renderDiscovery(listOf(r.discovery.json, 'listDiscovery'));
        if (r.tags.ok) renderTags(listOf(r.tags.json, 'idTagInfoList'));
    } finally {
        polling = false;
        timer = setTimeout(poll, delay);
    }
}

// ---- start ----

function setUp() {
    scForm = new RecordForm(document.getElementById('sc-form'), { url: '/db/config/smartCharging', title: 'Smart charging parameters',
        fields: SC_FIELDS });
    setUpNetwork();

    document.getElementById('history-filter').addEventListener('input', () => renderHistory());
    document.getElementById('tag-add').addEventListener('submit', (ev) => {
        ev.preventDefault();
        const form = ev.currentTarget;
        const idTag = form.elements.idTag.value.trim();
        if (!idTag) return;
        act(ev.submitter, `Add tag ${idTag}`, async () => {
            await api('POST', '/db/idTagInfoList', { idTag, idTagInfo: { status: 'Accepted' } });
            form.reset();
            refreshSoon();
            return `${idTag} added`;
        });
    });
    document.getElementById('enroll-start').addEventListener('click', (ev) =>
        act(ev.currentTarget, 'Start enrolment', () => api('PUT', '/db/config/idTagInfoList/startEnroll', {})
            .then(() => 'Enrolment started: present the badges to a unit')));
    document.getElementById('enroll-stop').addEventListener('click', (ev) =>
        act(ev.currentTarget, 'Stop enrolment', () => api('PUT', '/db/config/idTagInfoList/stopEnroll', {})
            .then(() => 'Enrolment stopped')));

    document.getElementById('db-save').addEventListener('click', (ev) =>
        act(ev.currentTarget, 'Save', () => api('POST', '/db/save').then(() => 'Configuration saved')));
    document.getElementById('set-clock').addEventListener('click', (ev) => {
        const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
        act(ev.currentTarget, 'Set the clock', () => api('POST', '/db/cmd/date', now).then(() => `Clock set to ${now}`));
    });
    document.getElementById('reboot').addEventListener('click', (ev) => {
        if (!confirm('Restart the manager? The charge points keep charging; the page comes back in about a minute.')) return;
        act(ev.currentTarget, 'Restart', () => api('POST', '/db/cmdReboot').then(() => 'The manager restarts in 5 seconds'));
    });

    // A failure inside the page itself is shown too, not only in the console.
    window.addEventListener('error', (ev) => messages.error(`Page error: ${ev.message}`));
    window.addEventListener('unhandledrejection', (ev) => messages.error(`Page error: ${ev.reason && ev.reason.message || ev.reason}`));

    loadNetwork();
    poll();
}

document.addEventListener('DOMContentLoaded', setUp);
