// Entry point of the page script: the only module that acts when it is loaded.
import { init, registerGlobalHandlers } from './init.js';

registerGlobalHandlers();
init();
