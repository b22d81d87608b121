#!/usr/bin/env node
// What the manager costs while nothing happens: 64 units with 2 connectors
// each connected, booted and configured, the central system connected, no
// badge, no transaction; then, over one minute (device time: time scale 1),
// the CPU time the process used (utime + stime of /proc/<pid>/stat: a figure
// that the machine's other load does not change), its wake-ups (the
// voluntary context switches of every thread, /proc/<pid>/task/*/status),
// its threads and its resident memory. The threads that wake most are
// listed by name.
//
//   node bench/idle.js [--units 64] [--connectors 2] [--seconds 60] [--smoke]
// --smoke: 2 units, 5 s. ZOLT_BUILD names the build (default build/).
'use strict';
const fs = require('fs');
const { execFileSync } = require('child_process');
const { withSite } = require('../tests/e2e/lib/site');
const { unitChargePoints, waitUntil, sleep } = require('../tests/e2e/lib/units');

function arg(name, dflt) {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : dflt;
}
const SMOKE = process.argv.includes('--smoke');
const UNITS = Number(arg('units', SMOKE ? 2 : 64));
const CONNECTORS = Number(arg('connectors', 2));
const SECONDS = Number(arg('seconds', SMOKE ? 5 : 60));
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// CPU ticks of the whole process (all its threads, live and ended).
function cpuTicks(pid) {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
}

// Per thread: its name and its context switches.
function threads(pid) {
    const out = new Map();
    for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        try {
            const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
            const v = Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
            const nv = Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
            const name = /Name:\s+(.*)/.exec(status)[1].trim();
            out.set(tid, { name, v, nv });
        } catch (e) {
            // The thread ended meanwhile.
        }
    }
    return out;
}

function rssKb(pid) {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : NaN;
}

async function main() {
    await withSite({ units: UNITS, timeScale: 1, seed: false, klx2Args: ['--connectors', String(CONNECTORS)] },
        async (site) => {
            site.seed(unitChargePoints(site));
            await site.startManager();
            const pid = site.manager.child.pid;
            // Every unit configured (the old start-up configured one unit
            // every few seconds) and its session accepted.
            await waitUntil(() => {
                const lines = site.unitLog.poll();
                const done = new Set(lines.filter((l) => l.dir === 'in' && l.name === 'ConfigKLX2').map((l) => l.unit));
                const booted = new Set(lines.filter((l) => l.dir === 'in' && l.name === 'BootNotification' &&
                    l.data?.status === 'Accepted').map((l) => l.unit));
                return done.size === UNITS && booted.size === UNITS;
            }, 60000 + UNITS * 4000, 'every unit configured and booted');
            // The start-up's own work over (its 5 s settling, first monitoring rounds).
            await sleep(SMOKE ? 2000 : 20000);
            const t0 = Date.now();
            const cpu0 = cpuTicks(pid);
            const th0 = threads(pid);
            await sleep(SECONDS * 1000);
            const cpu1 = cpuTicks(pid);
            const th1 = threads(pid);
            const seconds = (Date.now() - t0) / 1000;
            let wakeups = 0;
            let preempted = 0;
            const byName = new Map();
            for (const [tid, t] of th1) {
                const b = th0.get(tid) || { v: 0, nv: 0 };
                const dv = t.v - b.v;
                wakeups += dv;
                preempted += t.nv - b.nv;
                const e = byName.get(t.name) || { threads: 0, v: 0 };
                e.threads += 1;
                e.v += dv;
                byName.set(t.name, e);
            }
            const cpuPct = ((cpu1 - cpu0) / CLK_TCK / seconds) * 100;
            console.log(`${UNITS} units x ${CONNECTORS} connectors connected and idle, ${seconds.toFixed(0)} s ` +
                `(load average ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
            console.log(`  CPU: ${((cpu1 - cpu0) / CLK_TCK).toFixed(2)} s = ${cpuPct.toFixed(3)} % of one core`);
            console.log(`  wake-ups (voluntary context switches): ${(wakeups / seconds).toFixed(1)} /s ` +
                `(preempted: ${(preempted / seconds).toFixed(1)} /s)`);
            console.log(`  threads: ${th1.size} (${(th1.size / UNITS).toFixed(2)} per charge point)`);
            console.log(`  resident memory: ${rssKb(pid)} kB`);
            console.log('  wake-ups per second by thread name:');
            const rows = [...byName.entries()].sort((a, b) => b[1].v - a[1].v).slice(0, 12);
            for (const [name, e] of rows)
                console.log(`    ${name.padEnd(16)} ${String(e.threads).padStart(4)} threads ` +
                    `${(e.v / seconds).toFixed(2).padStart(8)} /s`);
        });
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
