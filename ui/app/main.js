// Entry point of the page script: the only module that acts when it is loaded.
import { init, registerGlobalHandlers } from './wiring/init.js';

registerGlobalHandlers();
init();
