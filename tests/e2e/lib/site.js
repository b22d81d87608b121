// The simulated site around the manager: a temporary ZOLT_ROOT with the
// program configuration (free ports), the recording shell, the central
// system (in this process), the controller units, the modem and monitoring
// processes and the TIC meter; the manager's database seeded with the units;
// and the manager itself, started on demand.
//
//   const { withSite } = require('./lib/site');
//   await withSite({ units: 2 }, async (site) => {
//       await site.startManager();                 // build/zolt-manager/zolt-manager
//       await site.waitStarted();                  // its start-up complete
//       await site.cs.waitFor((r) => r.kind === 'call' && r.action === 'BootNotification', 10000);
//       await site.unitLog.waitFor((l) => l.name === 'StatusNotification' && l.dir === 'out', 5000);
//   });
//
// On failure withSite prints the tail of every log and keeps the directory.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { CentralSystem } = require('../../../tools/cs');
const { makeSelfSignedCert } = require('../../../tools/cs/tls');
const { JsonLog } = require('./jsonlog');
const { SimProcess } = require('./proc');
const { freePorts, release } = require('./ports');

const REPO = path.resolve(__dirname, '../../..');
const BUILD = process.env.ZOLT_BUILD || path.join(REPO, 'build');
const TOOLS = path.join(BUILD, 'tools');

const BIN = {
    klx2: path.join(TOOLS, 'klx2-sim', 'klx2-sim'),
    modem: path.join(TOOLS, 'modem-sim', 'modem-sim'),
    monitoring: path.join(TOOLS, 'monitoring-sim', 'monitoring-sim'),
    tic: path.join(TOOLS, 'tic-feeder', 'tic-feeder'),
    frameClient: path.join(TOOLS, 'frame-client', 'frame-client'),
    seed: path.join(TOOLS, 'db-seed', 'db-seed'),
    shellStub: path.join(TOOLS, 'shell-stub', 'zolt-shell-stub'),
    manager: path.join(BUILD, 'zolt-manager', 'zolt-manager'),
};

// The watchdog file the manager touches after each healthy monitoring call.
const WATCHDOG_FILE = 'tmp/watchdog/zolt-manager.wd';
// The program configuration file, under the root.
const CONFIG_FILE = 'var/zolt/conf/zolt-manager_config.conf';
// The HTTP server's document root, under the root, and the pages it serves.
const DOCUMENT_ROOT = 'opt/zolt/www/zolt-manager';
const WWW = path.join(REPO, 'zolt-manager', 'www');

class Site {
    // options (all optional):
    //   units        number of simulated units (2; 0 for none)
    //   klx2Args     more klx2-sim options (["--connectors", "1"], ...)
    //   cs           false for no central system, or options of CentralSystem
    //                plus tls: true (self-signed certificate made here) or
    //                tls: {key, cert} (PEM texts)
    //   modem, monitoring, tic   false to leave one out
    //   timeScale    ZOLT_TIME_SCALE of the manager and the simulators (10)
    //   seed         false to leave the manager's database empty
    //   config       more keys of the program configuration
    //   discoveryPort  the units' discovery port (0: no discovery; needs a
    //                network namespace, see netns.js)
    //   klx2Cpu      CPU the unit simulator is pinned to (taskset)
    //   www          true: the manager's document root (opt/zolt/www/zolt-manager
    //                under the root) holds a copy of the repository's
    //                zolt-manager/www, the installer's pages
    static async create(options = {}) {
        const site = new Site(options);
        try {
            await site._start();
        } catch (e) {
            site.keep = true;
            process.stderr.write(site.report());
            await site.stop();
            throw e;
        }
        return site;
    }

    constructor(options) {
        this.options = { units: 2, cs: {}, modem: true, monitoring: true, tic: true, timeScale: 10, seed: true,
            config: {}, discoveryPort: 0, klx2Args: [], www: false, ...options };
        this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zolt-e2e-'));
        this.root = path.join(this.dir, 'root');
        this.logDir = path.join(this.dir, 'logs');
        this.shellDir = path.join(this.dir, 'shell');
        for (const d of [this.root, this.logDir, this.shellDir, path.join(this.root, 'var/zolt/conf')])
            fs.mkdirSync(d, { recursive: true });
        // The installer's pages at the manager's document root, as installed
        // (a copy: what a test writes there stays in the site).
        if (this.options.www) fs.cpSync(WWW, path.join(this.root, DOCUMENT_ROOT), { recursive: true });
        this.configFile = path.join(this.root, CONFIG_FILE);
        this.processes = [];
        this.logs = [];
        this.keep = !!process.env.ZOLT_E2E_KEEP;
        // The environment every process of the site shares.
        this.env = { ZOLT_TIME_SCALE: String(this.options.timeScale) };
    }

    _spawn(name, bin, args, extra = {}) {
        const p = new SimProcess(name, bin, args, { env: { ...this.env, ...extra.env }, cwd: this.dir,
            logDir: this.logDir, taskset: extra.taskset });
        this.processes.push(p);
        return p;
    }

    _log(name) {
        const log = new JsonLog(path.join(this.logDir, `${name}.jsonl`), name);
        this.logs.push(log);
        return log;
    }

    async _start() {
        const o = this.options;
        const [http, chargepoint, modem, monitoring, unitHttp] = await freePorts(5);
        this.ports = { http, chargepoint, modem, monitoring, unitHttp };

        // The recording shell: the command runner executes <shellDir>/sh.
        this.shell = path.join(this.shellDir, 'sh');
        fs.symlinkSync(BIN.shellStub, this.shell);
        this.env.ZOLT_SHELL = this.shell;

        if (o.cs) {
            const csOptions = { ...o.cs, logFile: path.join(this.logDir, 'cs.jsonl') };
            if (o.cs.tls) {
                // A given {key, cert} is used as it is, else a self-signed one is made.
                this.tls = o.cs.tls.cert ? o.cs.tls : makeSelfSignedCert(path.join(this.dir, 'tls'));
                csOptions.tls = { key: this.tls.key, cert: this.tls.cert };
            }
            this.cs = new CentralSystem(csOptions);
            await this.cs.start();
            this.ports.cs = this.cs.port;
            this.csLog = this._log('cs');
        }
        const starts = [];
        if (o.units > 0) {
            this.unitLog = this._log('klx2');
            this.klx2 = this._spawn('klx2', BIN.klx2, ['--units', String(o.units), '--port', String(chargepoint),
                '--http-port', String(unitHttp), '--discovery-port', String(o.discoveryPort),
                '--log', this.unitLog.file, '--upload-dir', path.join(this.dir, 'uploads'),
                '--control', path.join(this.dir, 'klx2.sock'), ...o.klx2Args], { taskset: o.klx2Cpu });
            starts.push(this.klx2.start().then((r) => { this.units = r.units; }));
        }
        if (o.modem) {
            this.modemLog = this._log('modem');
            this.modem = this._spawn('modem', BIN.modem, ['--port', String(modem), '--log', this.modemLog.file]);
            starts.push(this.modem.start());
        }
        if (o.monitoring) {
            this.monitoringLog = this._log('monitoring');
            this.monitoring = this._spawn('monitoring', BIN.monitoring, ['--port', String(monitoring),
                '--log', this.monitoringLog.file]);
            starts.push(this.monitoring.start());
        }
        if (o.tic) {
            this.ticLog = this._log('tic');
            // Below the root: the manager resolves the meter's device there.
            this.ticLink = path.join(this.root, 'dev', 'ticmeter');
            fs.mkdirSync(path.dirname(this.ticLink), { recursive: true });
            this.tic = this._spawn('tic', BIN.tic, ['--link', this.ticLink, '--log', this.ticLog.file]);
            starts.push(this.tic.start());
        }
        await Promise.all(starts);
        this.writeConfig();
        if (o.seed && this.units) this.seed();
    }

    // Writes the program configuration: the site's ports and devices, then
    // the test's own keys. The file's format is key=value per line.
    writeConfig(extra = {}) {
        const keys = {
            PORT_HTTP: this.ports.http,
            PORT_TCP_DM_CHARGEPOINT: this.ports.chargepoint,
            PORT_TCP_DM_MODEM: this.ports.modem,
            PORT_TCP_DM_MONITORING: this.ports.monitoring,
            PORT_HTTP_CHARGEPOINT: this.ports.unitHttp,
            ...(this.ticLink ? { PORT_COM_METER: this.ticLink } : {}),
            ...this.options.config,
            ...extra,
        };
        const text = Object.keys(keys).sort().map((k) => `${k}=${keys[k]}\n`).join('');
        fs.writeFileSync(this.configFile, text);
        return keys;
    }

    // Seeds the manager's database with the units (or the given charge
    // points), each pointing at the central system under /ocpp/<serial>.
    seed(chargePoints) {
        const list = chargePoints || (this.units || []).map((u) => this.seedRecord(u));
        execFileSync(BIN.seed, ['--root', this.root], { input: JSON.stringify({ chargePoints: list }), env: this._toolEnv() });
        return list;
    }

    // The seed of one unit: a charge point at the unit's address, served
    // toward the central system under /ocpp/<serial>.
    seedRecord(u) {
        return {
            serialNumber: u.serial,
            ipv4Address: u.address,
            master: !!u.master,
            ocpp: { url: '127.0.0.1', port: this.ports.cs || 0, path: `/ocpp/${u.serial}`, enable: !!this.cs,
                modeSecure: !!this.tls },
        };
    }

    // The stored database as the manager would read it.
    readSeed() {
        return JSON.parse(execFileSync(BIN.seed, ['--root', this.root, '--dump'], { encoding: 'utf8', env: this._toolEnv() }));
    }

    // The environment of a helper that builds the manager's classes: the
    // site's seams, so that whatever command they run is the recording
    // shell's.
    _toolEnv() {
        return { ...process.env, ...this.env, ZOLT_ROOT: this.root };
    }

    // Starts the manager program with the site's seams. Its log goes to
    // standard error (ZOLT_LOG_STDERR=1), kept in logs/manager.stderr.
    async startManager({ env = {}, args = [] } = {}) {
        this.manager = this._spawn('manager', BIN.manager, args, {
            env: { ZOLT_ROOT: this.root, ZOLT_LOG_STDERR: '1', ...env },
        });
        await this.manager.start({ waitReady: false });
        return this.manager;
    }

    // Waits until the manager's start-up is complete: its first monitoring
    // call has fed the watchdog, which takes the local modem and monitoring
    // links (a site made without them never gets there).
    async waitStarted(timeoutMs = 30000) {
        const watchdog = path.join(this.root, WATCHDOG_FILE);
        const deadline = Date.now() + timeoutMs;
        while (!fs.existsSync(watchdog)) {
            if (this.manager?.exitCode !== undefined) throw new Error(`manager exited (${this.manager.exitCode})`);
            if (Date.now() > deadline) {
                const missing = ['modem', 'monitoring'].filter((p) => !this.options[p]);
                throw new Error(`no start-up within ${timeoutMs} ms (no watchdog file)` +
                    (missing.length ? `; the site has no ${missing.join(' or ')} process` : ''));
            }
            await new Promise((r) => setTimeout(r, 20));
        }
    }

    // Lines of the manager's log so far.
    managerLog() {
        try {
            return fs.readFileSync(this.manager.stderrFile, 'utf8').split('\n');
        } catch (e) {
            return [];
        }
    }

    async waitForManagerLog(re, timeoutMs = 10000) {
        const deadline = Date.now() + timeoutMs;
        for (;;) {
            const line = this.managerLog().find((l) => re.test(l));
            if (line) return line;
            if (this.manager?.exitCode !== undefined) throw new Error(`manager exited (${this.manager.exitCode})`);
            if (Date.now() > deadline) throw new Error(`manager log: no line matching ${re} within ${timeoutMs} ms`);
            await new Promise((r) => setTimeout(r, 10));
        }
    }

    // A framework client standing where the manager stands (tools/frame-client):
    // connected to the given units (indexes from 1; all by default), or to
    // the modem or monitoring simulator (peer 'modem' / 'monitoring').
    async frameClient({ units, peer = 'chargepoint', quiet = false, cpu, name = 'client' } = {}) {
        let targets;
        if (peer === 'modem') targets = [`127.0.0.1:${this.ports.modem}`];
        else if (peer === 'monitoring') targets = [`127.0.0.1:${this.ports.monitoring}`];
        else targets = (units || this.units.map((u) => u.unit)).map((i) => `${this.units[i - 1].address}:${this.ports.chargepoint}`);
        const args = ['--peer', peer, ...targets.flatMap((t) => ['--connect', t]), ...(quiet ? ['--quiet'] : [])];
        const client = this._spawn(name, BIN.frameClient, args, { taskset: cpu });
        await client.start({ waitReady: false });
        await client.request({ cmd: 'waitConnected', timeoutMs: 10000 }, { timeoutMs: 15000 });
        return client;
    }

    // Command lines the manager ran through its shell.
    shellCommands() {
        try {
            return fs.readFileSync(path.join(this.shellDir, 'commands.log'), 'utf8').split('\n').filter(Boolean);
        } catch (e) {
            return [];
        }
    }

    report(lines = 30) {
        const out = [`=== site ${this.dir}`];
        for (const p of this.processes) out.push(`=== ${p.name} (exit ${p.exitCode})`, ...p.tail(lines));
        for (const l of this.logs) out.push(`=== ${l.name} log`, ...l.tail(lines));
        return out.join('\n') + '\n';
    }

    async stop() {
        await Promise.all(this.processes.map((p) => p.stop()));
        if (this.cs) await this.cs.stop();
        if (this.ports) release(Object.values(this.ports));
        if (!this.keep) fs.rmSync(this.dir, { recursive: true, force: true });
    }
}

// Runs fn with a started site; on failure prints the tail of every log and
// keeps the site's directory; always stops every process.
async function withSite(options, fn) {
    const site = await Site.create(options);
    try {
        return await fn(site);
    } catch (e) {
        site.keep = true;
        process.stderr.write(site.report());
        throw e;
    } finally {
        await site.stop();
    }
}

module.exports = { Site, withSite, BIN, BUILD, REPO, WWW };
