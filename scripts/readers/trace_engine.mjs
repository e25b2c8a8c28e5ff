// Reads a trace the way the Chrome DevTools Performance panel does: the
// panel parses the file as one JSON text, then hands the events to its trace
// engine, whose renderer model gives each thread its track of entries and
// builds the nesting the panel draws.
import fs from 'node:fs';
import * as Trace from '@paulirish/trace_engine';
import {polyfillDOMRect} from '@paulirish/trace_engine/analyze-trace.mjs';
import {gunzipIfCompressed} from './gzip.mjs';

// The engine expects a page's DOMRect.
polyfillDOMRect();

export function readTraceText(file) {
  return gunzipIfCompressed(fs.readFileSync(file)).toString('utf8');
}

// The panel's own load step: JSON.parse of the whole text, which refuses an
// array without its closing bracket. `events` is what the engine would get if
// the load had gone through; for a refused file it is read with the bracket
// added, so the rest of the check still sees the events.
export function loadLikeThePanel(text) {
  try {
    const parsed = JSON.parse(text);
    return {loadError: null, events: Array.isArray(parsed) ? parsed : parsed.traceEvents};
  } catch (error) {
    const closed = text.trimEnd().replace(/,$/, '') + '\n]';
    return {loadError: error.message, events: JSON.parse(closed)};
  }
}

// Parses the events with every handler the panel uses, and reports what the
// engine said (its console and its warnings model), the tracks it made and
// the spans on each with the length it gives them and the depth it draws
// them at. An entry the engine keeps but leaves out of its tree (it starts
// inside another and ends after it) is not drawn: `drawn` is false.
export async function parseWithTraceEngine(events) {
  const said = {warnings: [], errors: []};
  const saved = {warn: console.warn, error: console.error};
  console.warn = (...args) => said.warnings.push(args.join(' '));
  console.error = (...args) => said.errors.push(args.join(' '));
  let data = null;
  try {
    const model = Trace.TraceModel.Model.createWithAllHandlers();
    await model.parse(events);
    data = model.parsedTrace().data;
  } catch (error) {
    said.errors.push(`parse: ${error.stack || error}`);
  } finally {
    console.warn = saved.warn;
    console.error = saved.error;
  }
  if (!data) return {...said, generic: null, tracks: []};
  for (const [warning, flagged] of data.Warnings.perWarning) {
    said.warnings.push(`${warning} on ${flagged.length} event(s)`);
  }
  const tracks = [];
  for (const [pid, process] of data.Renderer.processes) {
    for (const [tid, thread] of process.threads) {
      tracks.push({
        pid,
        tid,
        name: thread.name ?? null,
        entries: thread.entries.map(entry => {
          const node = data.Renderer.entryToNode.get(entry);
          return {name: entry.name, ph: entry.ph, ts: entry.ts, dur: entry.dur ?? 0,
            drawn: node !== undefined, depth: node?.depth ?? null, args: entry.args};
        }),
      });
    }
  }
  return {...said, generic: data.Meta.traceIsGeneric, tracks};
}
