// Go to definition of the object under the caret. Arrives with the
// definitions feature; until then Ctrl/Cmd+click does nothing.

import type { IPosition } from 'monaco-editor/esm/vs/editor/editor.api';

export async function goToDefinition(_position?: IPosition): Promise<void> { }
