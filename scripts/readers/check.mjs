// The readers' check: opens each trace in the Chrome DevTools trace engine, in
// the DevTools Performance panel that Chromium ships and in speedscope, and
// each pprof profile in speedscope and in protoc against the published
// schema, and reports what they show. Any warning or error a
// reader gives, and any span or mark it does not show as the file has it, is
// a problem; the check ends with status 1 if there was one.
//
//   node check.mjs [--shots DIR] [--chromium PATH] (MANIFEST.json | FILE...)
//
// A manifest (from endings.mjs) names the files of each ending, the ones
// the run was to finish, and whether the ending closes its trace: the one
// that the run's rules leave incomplete (a stop with status 1) must lack its
// closing `]`, and is opened in the panel, which refuses it so, with the `]`
// added as a user would add it. Other arguments are files, told apart by
// content, each expected whole.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {gunzipIfCompressed, isGzip} from './gzip.mjs';
import {readPprofViews} from './pprof.mjs';
import {launchChromium} from './chromium.mjs';
import {DevToolsPanel} from './devtools_panel.mjs';
import {Speedscope} from './speedscope.mjs';
import {loadLikeThePanel, parseWithTraceEngine, readTraceText} from './trace_engine.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const profileSchemaDir = path.resolve(here, '../../runner/profile/testdata');

function parseArguments(argv) {
  const options = {shots: null, chromium: '/usr/bin/chromium', inputs: []};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--shots') options.shots = argv[++i];
    else if (argv[i] === '--chromium') options.chromium = argv[++i];
    else options.inputs.push(argv[i]);
  }
  return options;
}

// Groups of files to open: one per ending from a manifest, one per file
// otherwise.
function filesToOpen(inputs) {
  const groups = [];
  for (const input of inputs) {
    if (input.endsWith('manifest.json')) {
      for (const ending of JSON.parse(fs.readFileSync(input, 'utf8'))) {
        groups.push({name: ending.name, command: ending.command, files: ending.open,
          left: ending.left, traceClosed: ending.traceClosed});
      }
    } else {
      groups.push({name: path.basename(input), command: null, files: [input], left: null,
        traceClosed: true});
    }
  }
  return groups;
}

function isTrace(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.length === 0) return false;
  const first = isGzip(bytes) ? null : bytes.toString('utf8').trimStart()[0];
  return first === '[' || first === '{' || /\.json(\.gz)?$/.test(file);
}

const microseconds = value => `${Number(value).toFixed(3)} µs`;

// The spans and marks of the file, per thread, as the writer put them.
function fileView(events) {
  const threadNames = new Map();
  for (const event of events) {
    if (event.ph === 'M' && event.name === 'thread_name') {
      threadNames.set(`${event.pid}/${event.tid}`, event.args.name);
    }
  }
  return {
    threadNames,
    spans: events.filter(event => event.ph === 'X'),
    marks: events.filter(event => event.ph === 'i' || event.ph === 'I'),
  };
}

async function checkTrace(file, closed, readers, shot, report) {
  const text = readTraceText(file);
  const {loadError, events} = loadLikeThePanel(text);
  let panelFile = file;
  if (closed && loadError) {
    report.problem(`DevTools panel: its JSON.parse refuses the file (${loadError})`);
  } else if (!closed && !loadError) {
    report.problem('the trace has its closing ], which this ending leaves out');
  } else if (!closed) {
    // What the README tells a user to do with such a file.
    panelFile = path.join(path.dirname(file), `closed-${path.basename(file)}`);
    fs.writeFileSync(panelFile, `${text.trimEnd()}\n]\n`);
    report.line(`DevTools panel: refuses it without its ] as this ending leaves it (${loadError}); ` +
        'opened with the ] added');
  }
  const view = fileView(events);
  await checkTraceEngine(events, view, report);

  const panel =
      await readers.panel.load(panelFile, shot && shot.replace(/\.png$/, '-devtools.png'));
  report.line(`DevTools panel: ${panel.loaded ? 'loaded' : 'did not load'} the trace`);
  if (!panel.loaded) report.problem('DevTools panel: the trace did not load');
  for (const [error, times] of counted(panel.errors)) {
    report.problem(`DevTools panel error${times > 1 ? ` (x${times})` : ''}: ${error}`);
  }
  for (const [warning, times] of counted(panel.warnings)) {
    report.problem(`DevTools panel warning${times > 1 ? ` (x${times})` : ''}: ${warning}`);
  }

  await checkSpeedscopeTrace(await readers.speedscope.import(file, shot), view, report);
}

// Each distinct message with the number of times it came.
function counted(messages) {
  const times = new Map();
  for (const message of messages) times.set(message, (times.get(message) ?? 0) + 1);
  return times;
}

async function checkTraceEngine(events, view, report) {
  const engine = await parseWithTraceEngine(events);
  for (const warning of engine.warnings) report.problem(`trace engine warning: ${warning}`);
  for (const error of engine.errors) report.problem(`trace engine error: ${error}`);
  report.line(`trace engine: generic trace ${engine.generic}, ${engine.tracks.length} track(s)`);
  for (const track of engine.tracks) {
    const named = view.threadNames.get(`${track.pid}/${track.tid}`) ?? null;
    if (track.name !== named) {
      report.problem(`track ${track.tid} is named ${JSON.stringify(track.name)}, ` +
          `the file names it ${JSON.stringify(named)}`);
    }
    report.line(`  track ${track.name ?? '(unnamed)'} (tid ${track.tid}):`);
    const repeated = new Map();
    for (const entry of track.entries) {
      repeated.set(entry.name, [...(repeated.get(entry.name) ?? []), entry]);
    }
    for (const entry of track.entries) {
      const depth = entry.drawn ? `depth ${entry.depth}` : 'NOT DRAWN';
      const unfinished = entry.args?.unfinished ? ', unfinished' : '';
      const same = repeated.get(entry.name);
      if (same.length <= 3) {
        report.line(`    ${entry.ph} ${entry.name} at ${microseconds(entry.ts)}, ` +
            `${microseconds(entry.dur)}${unfinished}, ${depth}`);
      } else if (same[0] === entry) {
        const durations = same.map(e => e.dur);
        report.line(`    ${entry.ph} ${entry.name} x${same.length} from ` +
            `${microseconds(entry.ts)}, ${microseconds(Math.min(...durations))} to ` +
            `${microseconds(Math.max(...durations))} each, depth ` +
            `${[...new Set(same.map(e => e.drawn ? e.depth : 'NOT DRAWN'))].join('/')}`);
      }
      if (!entry.drawn) {
        report.problem(`trace engine: ${entry.name} on ${track.name} starts inside a span and ` +
            'ends after it, so the panel does not draw it');
      }
    }
  }
  const entryAt = (event) => engine.tracks
      .find(track => track.pid === event.pid && track.tid === event.tid)
      ?.entries.find(entry => entry.name === event.name && entry.ts === event.ts);
  for (const span of view.spans) {
    const entry = entryAt(span);
    if (!entry) {
      report.problem(`trace engine: no entry for span ${span.name} at ${microseconds(span.ts)}`);
    } else if (Math.abs(entry.dur - span.dur) > 0.0005) {
      report.problem(`trace engine: ${span.name} lasts ${microseconds(entry.dur)}, ` +
          `the file says ${microseconds(span.dur)}`);
    }
  }
  for (const mark of view.marks) {
    if (!entryAt(mark)) {
      report.problem(`trace engine: no entry for the mark ${mark.name} ` +
          `("ph":"${mark.ph}") at ${microseconds(mark.ts)}: the panel does not show it`);
    }
  }
}

function checkSpeedscopeTrace(shown, view, report) {
  reportSpeedscopeSaid(shown, report);
  if (!shown.group) return;
  const threadsWithSpans = new Set(view.spans.map(span => `${span.pid}/${span.tid}`));
  report.line(`speedscope: ${shown.group.profiles.length} profile(s), opens on ` +
      `#${shown.group.indexToView + 1}`);
  if (shown.group.profiles.length !== threadsWithSpans.size) {
    report.problem(`speedscope: ${shown.group.profiles.length} profiles for ` +
        `${threadsWithSpans.size} threads with spans`);
  }
  for (const profile of shown.group.profiles) {
    report.line(`  ${profile.name}: ${profile.total} ${profile.unit} over ` +
        `${profile.frameCount} frame(s); ` +
        profile.topFrames.slice(0, 4).map(frame => `${frame.name} ${frame.total.toFixed(3)}`)
            .join(', '));
  }
  // speedscope names a span's frame by its name and, when it has any, its
  // arguments as JSON.
  const frameNames = new Set(shown.group.profiles.flatMap(p => p.allFrameNames));
  for (const span of view.spans) {
    const shownAs = span.args ? `${span.name} ${JSON.stringify(span.args)}` : span.name;
    if (!frameNames.has(shownAs)) {
      report.problem(`speedscope: no frame for the span ${span.name}`);
    }
  }
}

function reportSpeedscopeSaid(shown, report) {
  for (const warning of shown.warnings) report.problem(`speedscope warning: ${warning}`);
  for (const error of shown.errors) report.problem(`speedscope error: ${error}`);
  for (const alert of shown.alerts) report.problem(`speedscope alert: ${alert}`);
  for (const message of shown.browserMessages) report.line(`(browser, not speedscope: ${message})`);
  if (!shown.group) report.problem('speedscope imported nothing');
}

function unknownProtocFields(file) {
  const proto = gunzipIfCompressed(fs.readFileSync(file));
  const run = spawnSync('protoc', [`-I${profileSchemaDir}`, '--decode=perftools.profiles.Profile',
    'profile.proto'], {input: proto, encoding: 'utf8'});
  if (run.error || run.status !== 0) {
    return {error: run.error ? run.error.message : run.stderr.trim(), unknown: []};
  }
  // protoc prints a field the schema lacks by its number.
  const unknown = run.stdout.split('\n').filter(line => /^\s*\d+(:| \{)/.test(line));
  return {error: null, unknown};
}

async function checkProfile(file, readers, shot, report) {
  const views = readPprofViews(fs.readFileSync(file));
  report.line(`sample types: ` +
      views.sampleTypes.map(t => `${t.type}/${t.unit} (total ${t.total})`).join(', ') +
      `; default_sample_type ${views.defaultSampleType}; ${views.sampleCount} sample(s)`);
  const protoc = unknownProtocFields(file);
  if (protoc.error) report.problem(`protoc refuses it: ${protoc.error}`);
  for (const line of protoc.unknown) report.problem(`protoc: a field the schema lacks: ${line.trim()}`);

  const shown = await readers.speedscope.import(file, shot);
  reportSpeedscopeSaid(shown, report);
  if (!shown.group) return;
  for (const profile of shown.group.profiles) {
    // speedscope names no sample type; its total and unit tell which one
    // it shows.
    const unit = {nanoseconds: 'nanoseconds', bytes: 'bytes', none: 'count'}[profile.unit];
    const matching = views.sampleTypes.filter(
        t => Number(t.total) === profile.total && (unit === undefined || t.unit === unit));
    const names = matching.map(t => t.type);
    report.line(`speedscope shows ${names.join(' or ') || 'no sample type of the file'}: ` +
        `${profile.total} ${profile.unit}; top frames by self: ` +
        (profile.topFrames.slice(0, 5).map(f => `${f.name} ${f.self}`).join(', ') || 'none'));
    if (!names.includes(views.defaultSampleType)) {
      report.problem(`speedscope opens on ${names.join(' or ') || '?'}, the file's ` +
          `default_sample_type is ${views.defaultSampleType}`);
    }
  }
}

class Report {
  constructor() {
    this.problems = 0;
  }
  line(text) {
    console.log(`    ${text}`);
  }
  problem(text) {
    this.problems++;
    console.log(`    PROBLEM: ${text}`);
  }
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (options.inputs.length === 0) {
    console.error('usage: node check.mjs [--shots DIR] [--chromium PATH] (MANIFEST.json | FILE...)');
    process.exit(2);
  }
  if (options.shots) fs.mkdirSync(options.shots, {recursive: true});
  const browser = await launchChromium(options.chromium);
  const readers = {speedscope: Speedscope.open(browser), panel: new DevToolsPanel(browser)};
  const report = new Report();
  try {
    for (const group of filesToOpen(options.inputs)) {
      console.log(`== ${group.name}${group.command ? `: ${group.command}` : ''}`);
      if (group.left) {
        const unfinished = Object.entries(group.left)
            .filter(([file]) => !group.files.some(f => path.basename(f) === file))
            .map(([file, size]) => `${file} ${size === null ? 'absent' : `${size} B`}`);
        if (unfinished.length) console.log(`  not finished by this ending: ${unfinished.join(', ')}`);
      }
      for (const file of group.files) {
        if (file.endsWith('.txt')) continue;
        console.log(`  ${path.basename(file)}`);
        const shot = options.shots ?
            path.join(options.shots, `${group.name}-${path.basename(file)}.png`) : null;
        try {
          if (isTrace(file)) await checkTrace(file, group.traceClosed, readers, shot, report);
          else await checkProfile(file, readers, shot, report);
        } catch (error) {
          report.problem(`the check could not read it: ${error.stack || error}`);
        }
      }
    }
  } finally {
    readers.speedscope.close();
    await browser.close();
  }
  console.log(report.problems === 0 ? 'readers: no problem' :
                                      `readers: ${report.problems} problem(s)`);
  process.exit(report.problems === 0 ? 0 : 1);
}

await main();
