// Whether a run the tool layer is about to start would be admitted, asked
// before anything starts, so the page can say why where the user pressed the
// button. The host's own check of tool commands decides, the same one that a
// start meets.
import { errorText } from '../host/errorText';
import { toolCommandRefusal, type ToolOptions, type ToolProgram } from '../host/process';

/**
 * Why the command `build` makes would not start: the builder's own error
 * (a name no tool reads as one), the host's refusal text, or the failure of
 * the question itself; undefined when it would start.
 */
export async function commandRefusal(
  program: ToolProgram,
  build: () => { args: string[]; options?: ToolOptions },
): Promise<string | undefined> {
  try {
    const { args, options } = build();
    return await toolCommandRefusal(program, args, options);
  } catch (error) {
    return errorText(error, 'This run cannot be started.');
  }
}
