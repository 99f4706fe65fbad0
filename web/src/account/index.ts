// The account in the page: signing in and out, the session's profile, the
// devices signed in, deleting the account, feedback, the server's notices
// and moderation. The folder holds no screens yet.
export {};
