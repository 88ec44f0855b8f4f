// The animation features the interface uses (enter, exit, presence) and no more, in a script of
// their own: the first screen paints without them and they arrive a moment later.
export { domAnimation as default } from 'framer-motion';
