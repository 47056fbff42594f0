'use strict';
// CPU time and memory of a process and everything it started (WebKit's web
// and network processes run under the program, some through bubblewrap),
// read from /proc.
const fs = require('node:fs');

const TICKS_PER_SECOND = 100;

function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name is in parentheses and may hold spaces.
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), name: text.slice(text.indexOf('(') + 1, text.lastIndexOf(')')) };
  } catch {
    return null;
  }
}

function residentKiB(pid, field = 'VmRSS') {
  try {
    const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// Every live process under `root`, itself included: pid -> { ppid, ticks, name }.
function tree(root) {
  const all = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readStat(Number(entry));
    if (stat) all.set(Number(entry), stat);
  }
  const members = new Map();
  const visit = (pid) => {
    const stat = all.get(pid);
    if (!stat || members.has(pid)) return;
    members.set(pid, stat);
    for (const [child, info] of all) if (info.ppid === pid) visit(child);
  };
  visit(root);
  return members;
}

// Percent of one core used by the tree over `seconds`, and what the web
// process alone used.
async function cpuOver(root, seconds) {
  const before = tree(root);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const after = tree(root);
  let ticks = 0;
  let web = 0;
  for (const [pid, stat] of after) {
    const used = stat.ticks - (before.has(pid) ? before.get(pid).ticks : 0);
    ticks += used;
    if (/WebKitWebProc/.test(stat.name)) web += used;
  }
  const percent = (n) => (100 * n) / TICKS_PER_SECOND / seconds;
  return { total: percent(ticks), web: percent(web) };
}

// Resident memory of the tree in MiB (summed, as `ps` shows it), and of its
// web process alone, now and at its peak.
function memory(root) {
  let total = 0;
  let web = 0;
  let webPeak = 0;
  for (const [pid, stat] of tree(root)) {
    const kib = residentKiB(pid);
    total += kib;
    if (/WebKitWebProc/.test(stat.name)) {
      web += kib;
      webPeak += residentKiB(pid, 'VmHWM');
    }
  }
  return { total: total / 1024, web: web / 1024, webPeak: webPeak / 1024 };
}

module.exports = { tree, cpuOver, memory };

// How often a thread has gone to sleep and been woken since it started: a
// thread's time is often too small to read in ticks, its wakeups are not.
function wakeups(task) {
  try {
    const match = /^voluntary_ctxt_switches:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${task}/status`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// The busiest threads of the tree over `seconds`: [process name, thread name,
// % of one core, wakeups a second].
async function threadsOver(root, seconds, top = 8) {
  const read = () => {
    const threads = new Map();
    for (const [pid, stat] of tree(root)) {
      let tids = [];
      try {
        tids = fs.readdirSync(`/proc/${pid}/task`);
      } catch {
        continue;
      }
      for (const tid of tids) {
        const info = readStat(`${pid}/task/${tid}`);
        if (info) threads.set(`${pid}/${tid}`, { process: stat.name, thread: info.name, ticks: info.ticks, wakes: wakeups(`${pid}/task/${tid}`) });
      }
    }
    return threads;
  };
  const before = read();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const rows = [];
  for (const [key, info] of read()) {
    const earlier = before.get(key) || { ticks: 0, wakes: 0 };
    const used = info.ticks - earlier.ticks;
    const woke = info.wakes - earlier.wakes;
    if (used > 0 || woke > 0) rows.push([info.process, info.thread, (100 * used) / TICKS_PER_SECOND / seconds, woke / seconds]);
  }
  return rows.sort((a, b) => b[2] - a[2] || b[3] - a[3]).slice(0, top);
}

module.exports.threadsOver = threadsOver;
