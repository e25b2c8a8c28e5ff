// Runs the runner and its end-to-end fixture runners once for every way a
// run can end, each asking for every profile, the trace and the action log,
// and writes a manifest of what each run left: the files to open in the
// readers, and the files the run was not to finish.
//
//   node endings.mjs BUILD_DIR OUT_DIR
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// `finished`: the files the run completes. A run that skips the wrap-up
// finishes none of the profiles but the CPU profile, which an exit from the
// code under test and a crash still write, and a stop of the run's own
// leaves unfinished; the trace it still writes whole, closed (`traceClosed`)
// on every ending but the one the run's rules leave incomplete: a stop with
// status 1 after the set-up.
const wrapUp = {finished: ['cpu.prof', 'mem.prof', 'block.prof', 'mutex.prof', 'trace.json'],
  traceClosed: true};
const exitWithoutWrapUp = {finished: ['cpu.prof', 'trace.json'], traceClosed: true};
const stopWithoutWrapUp = {finished: ['trace.json'], traceClosed: false};

const endings = [
  {name: 'plain', program: 'sharding_runner', args: [], status: 0, ...wrapUp},
  {name: 'bench', program: 'sharding_runner',
    args: ['-test.bench=.', '-test.count=3', '-test.cpu=1,2,4'], status: 0, ...wrapUp},
  {name: 'example-panics', program: 'example_fixture_runner',
    args: ['-test.run=^Example_Panic$'], status: 2, ...wrapUp},
  {name: 'example-throws', program: 'example_fixture_runner',
    args: ['-test.run=^Example_Exception$'], status: 2, ...wrapUp},
  {name: 'example-exits-thread', program: 'example_fixture_runner',
    args: ['-test.run=^Example_ThreadExit$'], status: 2, ...wrapUp},
  {name: 'timeout-sleeping', program: 'example_fixture_runner',
    args: ['-test.run=^Example_Sleep$', '-test.timeout=300ms'], status: 2, ...wrapUp},
  {name: 'timeout-spinning', program: 'example_fixture_runner',
    args: ['-test.run=^Example_Spin$', '-test.timeout=300ms'], status: 2, ...wrapUp},
  // The crash report completes the trace and the CPU profile; the other
  // profiles it leaves.
  {name: 'fatal-signal', program: 'example_fixture_runner',
    args: ['-test.run=^Example_Segfault$'], status: 2, finished: ['cpu.prof', 'trace.json'],
    traceClosed: true},
  {name: 'benchmark-panics', program: 'example_fixture_runner',
    args: ['-test.run=^$', '-test.bench=BenchmarkPanics'], status: 2,
    finished: ['cpu.prof', 'trace.json'], traceClosed: true},
  {name: 'exit-guard-runner-exit', program: 'profile_fixture_runner',
    args: ['-test.run=^Example_RunnerExit$', '-test.paniconexit0'], status: 2, ...wrapUp},
  {name: 'exit-guard-std-exit', program: 'profile_fixture_runner',
    args: ['-test.run=^Example_StdExit$', '-test.paniconexit0'], status: 2, ...wrapUp},
  {name: 'std-exit-3', program: 'profile_fixture_runner',
    args: ['-test.run=^Example_StdExitNonZero$'], status: 3, ...exitWithoutWrapUp},
  {name: 'bad-bench-pattern', program: 'sharding_runner',
    args: ['-test.run=^Example_Shard_r12$', '-test.bench=('], status: 1, ...stopWithoutWrapUp},
];

const programs = {
  sharding_runner: 'sharding_runner',
  example_fixture_runner: 'runner/e2e/example_fixture_runner',
  profile_fixture_runner: 'runner/e2e/profile_fixture_runner',
};

const files = ['cpu.prof', 'mem.prof', 'block.prof', 'mutex.prof', 'trace.json', 'log.txt'];

function main() {
  const [buildDir, outDir] = process.argv.slice(2);
  if (!buildDir || !outDir) {
    console.error('usage: node endings.mjs BUILD_DIR OUT_DIR');
    process.exit(2);
  }
  fs.rmSync(outDir, {recursive: true, force: true});
  const manifest = [];
  let failed = false;
  for (const ending of endings) {
    const dir = path.resolve(outDir, ending.name);
    fs.mkdirSync(dir, {recursive: true});
    const program = path.resolve(buildDir, programs[ending.program]);
    const args = [...ending.args, '-test.cpuprofile=cpu.prof', '-test.memprofile=mem.prof',
      '-test.blockprofile=block.prof', '-test.mutexprofile=mutex.prof', '-test.trace=trace.json',
      '-test.testlogfile=log.txt'];
    const run = spawnSync(program, args, {cwd: dir, encoding: 'utf8', timeout: 600000});
    fs.writeFileSync(path.join(dir, 'stdout.txt'), run.stdout ?? '');
    fs.writeFileSync(path.join(dir, 'stderr.txt'), run.stderr ?? '');
    const left = {};
    for (const file of files) {
      const at = path.join(dir, file);
      left[file] = fs.existsSync(at) ? fs.statSync(at).size : null;
    }
    const problems = [];
    if (run.error) problems.push(`could not run ${program}: ${run.error.message}`);
    if (run.status !== ending.status) {
      problems.push(`exit status ${run.status ?? run.signal}, not ${ending.status}`);
    }
    for (const file of ending.finished) {
      if (!left[file]) problems.push(`${file} is missing or empty`);
    }
    console.log(`${ending.name}: ${path.basename(program)} ${ending.args.join(' ')} -> status ` +
        `${run.status ?? run.signal}; ` +
        files.map(file => `${file} ${left[file] === null ? 'absent' : left[file] + ' B'}`).join(', '));
    for (const problem of problems) console.log(`  PROBLEM: ${problem}`);
    failed = failed || problems.length > 0;
    manifest.push({
      name: ending.name,
      command: [path.basename(program), ...args].join(' '),
      status: run.status,
      traceClosed: ending.traceClosed,
      open: ending.finished.map(file => path.join(dir, file)),
      left,
    });
  }
  fs.writeFileSync(path.join(outDir, 'manifest.json'), JSON.stringify(manifest, null, 2));
  process.exit(failed ? 1 : 0);
}

main();
